// The link's condition from the counters over time: each case a series of observations on
// a clock the test gives, and the condition after the last one.
#include <gtest/gtest.h>

#include <vector>

#include "http/link_state.h"

namespace {

using lrit::link_condition;

struct observation {
  double at;          // input: seconds on the test's clock
  uint64_t frames;    // input: every frame so far
  uint64_t data;      // input: frames of data channels so far
  uint64_t files;     // input: files completed so far
};

struct link_case {
  const char* what;
  std::vector<observation> seen;  // input, in order (the monitor starts at 0)
  link_condition expected;        // expected: the condition after the last
  double since;                   // expected: when it began
};

// Thresholds of every case: no input after 10 s, stalled after 100 s.
class LinkStateTable : public ::testing::TestWithParam<link_case> {};

TEST_P(LinkStateTable, Condition) {
  const link_case& c = GetParam();
  lrit::LinkMonitor monitor({10, 100}, 0);
  for (const observation& o : c.seen) monitor.Observe(o.at, o.frames, o.data, o.files);
  EXPECT_EQ(monitor.condition(), c.expected) << lrit::LinkConditionName(monitor.condition());
  EXPECT_DOUBLE_EQ(monitor.since(), c.since);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkStateTable,
    ::testing::Values(
        link_case{"nothing yet", {{5, 0, 0, 0}}, link_condition::no_input, 0},
        link_case{"fill frames only", {{1, 5, 0, 0}}, link_condition::fill_only, 1},
        link_case{"data comes", {{1, 5, 0, 0}, {2, 9, 4, 0}}, link_condition::receiving, 2},
        link_case{"data, then only fill for long",
                  {{1, 5, 5, 1}, {5, 9, 5, 1}, {11, 20, 5, 1}},
                  link_condition::fill_only, 11},
        link_case{"data but no file for long",
                  {{1, 5, 5, 0}, {50, 90, 90, 0}, {101, 200, 200, 0}},
                  link_condition::stalled, 101},
        link_case{"a file ends the stall",
                  {{1, 5, 5, 0}, {101, 200, 200, 0}, {102, 201, 201, 1}},
                  link_condition::receiving, 102},
        link_case{"a file within the time keeps it receiving",
                  {{1, 5, 5, 0}, {90, 90, 90, 1}, {150, 150, 150, 1}},
                  link_condition::receiving, 1},
        link_case{"frames stop", {{1, 5, 5, 1}, {11, 5, 5, 1}}, link_condition::no_input, 11},
        link_case{"the stall counts from data's return, not the last file",
                  {{1, 5, 5, 1}, {20, 5, 5, 1}, {500, 9, 9, 1}, {550, 20, 20, 1}},
                  link_condition::receiving, 500},
        link_case{"no frame at all for long after the start",
                  {{1000, 0, 0, 0}},
                  link_condition::no_input, 0}),
    [](const auto& test) {
      std::string name;
      for (const char ch : std::string(test.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
