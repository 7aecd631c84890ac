// Each file a channel begins ends in exactly one state, counted once and told once: clean,
// damaged, replaced, unfinished, failed, or lost when it never had a name. The channel's
// completed files are its clean, damaged and replaced ones.
#include <filesystem>
#include <functional>

#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lritgen::Annotation;
using lritgen::LritFile;

constexpr uint16_t APID = 300;
constexpr int VC = 5;

enum class end_state { clean, damaged, replaced, unfinished, failed, lost };

const char* Word(end_state s) {
  switch (s) {
    case end_state::clean: return "clean";
    case end_state::damaged: return "damaged";
    case end_state::replaced: return "replaced";
    case end_state::unfinished: return "unfinished";
    case end_state::failed: return "failed";
    case end_state::lost: return "lost";
  }
  return "?";
}

// The channel's end-state counters, in the order of end_state.
std::vector<uint64_t> EndCounts(const channel_stats& s) {
  return {s.files_clean, s.files_damaged, s.files_replaced, s.files_unfinished, s.files_failed,
          s.files_lost};
}

// "clean 1, unfinished 2": the counters that are not zero.
std::string Described(const std::vector<uint64_t>& counts) {
  std::string text;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(Word(static_cast<end_state>(i))) + " " + std::to_string(counts[i]);
  }
  return text.empty() ? "none" : text;
}

// The file's packets of 1000 bytes on channel `vc`, whatever of them `keep` lets through.
std::vector<Unit> Sent(const Bytes& file, const std::function<bool(size_t)>& keep, int vc = VC) {
  uint16_t seq = 0;
  lritgen::Multiplexer mux;
  const std::vector<Bytes> packets = lritgen::PacketizeFile(file, APID, seq, 0, 1000);
  for (size_t i = 0; i < packets.size(); ++i)
    if (keep(i)) mux.Add(vc, packets[i]);
  return mux.DrainAll();
}

class EndState : public ChannelTest {};

TEST_F(EndState, EachFileEndsInOneStateCountedAndToldOnce) {
  struct Case {
    const char* what;
    std::function<bool(size_t)> keep;  // input: which of the file's 4 packets arrive
    bool directory_at_name;            // input: a directory stands at the file's name
    end_state state;                   // expected
    bool damage_told;                  // expected: its one event carries damage bits
  };
  const auto all = [](size_t) { return true; };
  const auto lose_second = [](size_t i) { return i != 1; };
  const auto no_last = [](size_t i) { return i != 3; };
  const Case cases[] = {
      {"whole", all, false, end_state::clean, false},
      {"a packet lost on the way", lose_second, false, end_state::damaged, true},
      {"last segment never came", no_last, false, end_state::unfinished, false},
      {"a packet lost, and the last never came", [](size_t i) { return i == 0 || i == 2; },
       false, end_state::unfinished, true},
      {"whole, but a directory at its name", all, true, end_state::failed, false},
      {"unfinished, and a directory at its name", no_last, true, end_state::failed, false},
      {"first packet lost", [](size_t i) { return i != 0; }, false, end_state::lost, false},
  };
  const Bytes file = LritFile(0, {Annotation("E.lrit")}, Pattern(3000, 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.directory_at_name) fs::create_directory(dir_ / "E.lrit");
    // A whole file before it, so that the channel is known to be at a file's start when
    // the case's packets come, then the case.
    Feed(Sent(LritFile(0, {Annotation("before.lrit")}, Pattern(500, 1)), all));
    const channel_stats before = vc_stats[VC];
    Feed(Sent(file, c.keep));
    Close_All_Files();
    const std::vector<lrit::file_event> events = Events();

    std::vector<uint64_t> counts = EndCounts(vc_stats[VC]);
    const std::vector<uint64_t> earlier = EndCounts(before);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] -= earlier[i];
    std::vector<uint64_t> expected(counts.size(), 0);
    expected[static_cast<size_t>(c.state)] = 1;
    EXPECT_EQ(Described(counts), Described(expected));
    const channel_stats& s = vc_stats[VC];
    EXPECT_EQ(s.files_completed, s.files_clean + s.files_damaged + s.files_replaced);

    // Its events: one end, plus a damaged one right after a done with damage.
    std::vector<std::string> told;
    for (const lrit::file_event& e : events) {
      if (e.name != "E.lrit" || e.kind == lrit::file_event_kind::notice) continue;
      const char* kind = e.kind == lrit::file_event_kind::done         ? "done"
                         : e.kind == lrit::file_event_kind::damaged    ? "damaged"
                         : e.kind == lrit::file_event_kind::unfinished ? "unfinished"
                                                                       : "failed";
      told.push_back(kind);
      if (e.kind != lrit::file_event_kind::failed) {
        EXPECT_EQ(e.damage != 0, c.damage_told) << kind;
      }
    }
    std::vector<std::string> want;
    switch (c.state) {
      case end_state::clean: want = {"done"}; break;
      case end_state::damaged: want = {"done", "damaged"}; break;
      case end_state::unfinished: want = {"unfinished"}; break;
      case end_state::failed: want = {"failed"}; break;
      case end_state::replaced:
      case end_state::lost: break;
    }
    EXPECT_EQ(told, want);
    // A failed file is never under its name: its bytes are kept beside it.
    if (c.state == end_state::failed) {
      EXPECT_TRUE(fs::is_directory(dir_ / "E.lrit"));
      EXPECT_TRUE(fs::is_regular_file(dir_ / "E.lrit.part"));
    }
  }
}

// The same name completed on one channel, then twice on another: each file replaced is
// counted on its own channel, and every row's completed files are its clean, damaged and
// replaced ones.
TEST_F(EndState, ReplacedFilesAreCountedWhereTheyCame) {
  const Bytes first = LritFile(0, {Annotation("R.lrit")}, Pattern(2000, 1));
  const Bytes second = LritFile(0, {Annotation("R.lrit")}, Pattern(2100, 2));
  const Bytes third = LritFile(0, {Annotation("R.lrit")}, Pattern(2200, 3));
  const auto all = [](size_t) { return true; };
  Feed(Sent(first, all, 3));
  Feed(Sent(second, all, 4));
  // The third loses a packet: the file now under the name is damaged.
  Feed(Sent(third, [](size_t i) { return i != 1; }, 4));
  EXPECT_LT(Files().at("R.lrit").size(), third.size());
  struct Row {
    int vc;
    uint64_t completed, clean, damaged, replaced;
  };
  for (const Row& row : {Row{3, 1, 0, 0, 1}, Row{4, 2, 0, 1, 1}}) {
    SCOPED_TRACE("VC " + std::to_string(row.vc));
    const channel_stats& s = vc_stats[row.vc];
    EXPECT_EQ(s.files_completed, row.completed);
    EXPECT_EQ(s.files_clean, row.clean);
    EXPECT_EQ(s.files_damaged, row.damaged);
    EXPECT_EQ(s.files_replaced, row.replaced);
    EXPECT_EQ(s.files_completed, s.files_clean + s.files_damaged + s.files_replaced);
  }
}

}  // namespace
}  // namespace lrit_test
