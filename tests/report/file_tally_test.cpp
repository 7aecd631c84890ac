// The run's damaged and unfinished files: the latest few listed, oldest first, every one
// counted; --stats carries both the lists and the totals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/damage.h"
#include "report/file_tally.h"
#include "report/stats_json.h"

namespace lrit {
namespace {

// Keeps the order of the list, so comparing the result with the expected names also checks that
// the oldest comes first.
std::vector<std::string> Names(const std::vector<reported_file>& files) {
  std::vector<std::string> names;
  for (const reported_file& f : files) names.push_back(f.name);
  return names;
}

// The channel is fixed at 2 because no test here looks at it. `damage` takes the DAMAGE_ flags,
// and 0 means none.
file_event Event(file_event_kind kind, const std::string& name, uint32_t damage) {
  file_event e;
  e.kind = kind;
  e.vc = 2;
  e.name = name;
  e.damage = damage;
  return e;
}

TEST(FileTally, KeepsTheLatestListedAndCountsEvery) {
  struct Case {
    size_t listed;                        // input: how many are listed
    int damaged, unfinished;              // input: files told, named d1.., u1..
    std::vector<std::string> kept_damaged, kept_unfinished;  // expected, oldest first
  };
  const Case cases[] = {
      {3, 2, 1, {"d1", "d2"}, {"u1"}},
      {3, 3, 3, {"d1", "d2", "d3"}, {"u1", "u2", "u3"}},
      {3, 7, 4, {"d5", "d6", "d7"}, {"u2", "u3", "u4"}},
      {1, 2, 0, {"d2"}, {}},
      {0, 2, 2, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("listed " + std::to_string(c.listed) + ", " + std::to_string(c.damaged) +
                 " damaged, " + std::to_string(c.unfinished) + " unfinished");
    FileTally tally(c.listed);
    // Both kinds are told in turn, so each list has to drop its own oldest. With 3 listed, 7
    // damaged and 4 unfinished, rounds 5 to 7 bring only damaged files, yet u2 to u4 must stay.
    for (int i = 1; i <= std::max(c.damaged, c.unfinished); ++i) {
      if (i <= c.damaged) {
        // A damaged file is told twice, first as done with the same damage flag. Only the second
        // event may count: if both did, 2 damaged files would give a total of 4.
        tally.OnFileEvent(Event(file_event_kind::done, "d" + std::to_string(i), DAMAGE_CRC));
        tally.OnFileEvent(Event(file_event_kind::damaged, "d" + std::to_string(i), DAMAGE_CRC));
      }
      if (i <= c.unfinished)
        tally.OnFileEvent(Event(file_event_kind::unfinished, "u" + std::to_string(i), 0));
    }
    // A failed file must show up in Errors() alone, leaving both lists and both totals as they
    // were.
    tally.OnFileEvent(Event(file_event_kind::failed, "f", 0));
    EXPECT_EQ(Names(tally.Damaged()), c.kept_damaged);
    EXPECT_EQ(Names(tally.Unfinished()), c.kept_unfinished);
    // The totals ignore the listing limit: with 0 listed, both lists are empty but each total is
    // still 2.
    EXPECT_EQ(tally.DamagedTotal(), static_cast<uint64_t>(c.damaged));
    EXPECT_EQ(tally.UnfinishedTotal(), static_cast<uint64_t>(c.unfinished));
    EXPECT_EQ(tally.Errors(), 1u);
  }
}

TEST(FileTally, StatsListTheLatestAndCountThemAll) {
  FileTally tally(2);
  for (int i = 1; i <= 5; ++i)
    tally.OnFileEvent(Event(file_event_kind::damaged, "d" + std::to_string(i), DAMAGE_CRC));
  tally.OnFileEvent(Event(file_event_kind::unfinished, "u1", DAMAGE_PACKETS_LOST));
  input_figures input;
  TakeFileLists(input, tally);
  const nlohmann::json j = nlohmann::json::parse(StatsJson(input, true));
  // Stops the test on a wrong size, since indexing a const JSON array past its end is undefined.
  ASSERT_EQ(j["damaged_files"].size(), 2u) << j.dump(1);
  EXPECT_EQ(j["damaged_files"][0]["name"], "d4");
  EXPECT_EQ(j["damaged_files"][1]["name"], "d5");
  EXPECT_EQ(j["damaged_files_total"], 5);
  ASSERT_EQ(j["unfinished_files"].size(), 1u);
  // Damage flags are written as an array of names, not as a number.
  EXPECT_EQ(j["unfinished_files"][0]["damage"], nlohmann::json::array({"packets_lost"}));
  EXPECT_EQ(j["unfinished_files_total"], 1);
  // A program that fills in the lists only: the totals are the lists' lengths.
  input_figures lists_only;
  // Copies the two files still listed but not the tally's total of 5, so the JSON must report 2.
  lists_only.damaged = tally.Damaged();
  const nlohmann::json k = nlohmann::json::parse(StatsJson(lists_only, true));
  EXPECT_EQ(k["damaged_files_total"], 2);
  EXPECT_EQ(k["unfinished_files_total"], 0);
}

}  // namespace
}  // namespace lrit
