// Placement remembers the latest paths completed, so many and no more: a name completed
// again among them is a replacement; one that fell out of them is counted as new.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/placement.h"
#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;

TEST(Placement, RemembersTheLatestCompletedPathsOnly) {
  struct Case {
    const char* what;
    size_t remembered;                 // input
    std::vector<std::string> names;    // input: files completed in this order
    std::vector<bool> replaced;        // expected: whether each was told as a replacement
  };
  const Case cases[] = {
      {"again within the window", 3, {"a", "b", "c", "a"}, {false, false, false, true}},
      {"again after the window", 3, {"a", "b", "c", "d", "a"}, {false, false, false, false, false}},
      {"completing again makes it the latest", 3, {"a", "b", "a", "c", "d", "a"},
       {false, false, true, false, false, true}},
      {"one remembered", 1, {"a", "a", "b", "a"}, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = MakeScratchDir();
    {
      lrit::Placement placement(dir.string(), false, c.remembered);
      std::vector<bool> replaced;
      int vc = 0;
      for (const std::string& name : c.names) {
        lrit::Result<lrit::Placement::created> made = placement.CreateTemp(name);
        ASSERT_TRUE(made.ok()) << made.why();
        std::fputs(name.c_str(), made.value().stream);
        ASSERT_TRUE(placement.Close(made.value().stream).status.ok());
        const lrit::Placement::placed placed =
            placement.Place(++vc, name, made.value().temp_name, true, false);
        ASSERT_TRUE(placed.ok) << placed.why;
        replaced.push_back(placed.earlier.has_value());
      }
      EXPECT_EQ(replaced, c.replaced);
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace lrit_test
