// The summary's files table, read back as a user reads it, after file output wrote files
// that end in every state on two channels: each row's completed files are its clean,
// damaged and replaced ones, and every file begun is in exactly one of the six end columns.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "report/summary.h"
#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lritgen::Annotation;
using lritgen::LritFile;

constexpr uint16_t APID = 400;

// What PrintSummary writes.
std::string Summary() {
  FILE* out = std::tmpfile();
  lrit::PrintSummary(out, "test", {});
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return text;
}

// The files table's rows by label ("3", "all"): the numbers under each column heading.
std::map<std::string, std::map<std::string, uint64_t>> FilesTable(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> columns;
  std::map<std::string, std::map<std::string, uint64_t>> rows;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    if (label == "VC" && line.find("clean") != std::string::npos) {
      for (std::string w; words >> w;) columns.push_back(w);
      continue;
    }
    if (columns.empty()) continue;
    std::map<std::string, uint64_t> row;
    uint64_t n = 0;
    for (const std::string& c : columns) {
      if (!(words >> n)) return rows;  // the table has ended
      row[c] = n;
    }
    rows[label] = row;
  }
  return rows;
}

class SummaryTable : public ChannelTest {
 protected:
  // One file on `vc` through the channel's packet sequence, whatever of its packets of
  // 1000 bytes `keep` lets through.
  void Send(int vc, const std::string& name, const std::function<bool(size_t)>& keep) {
    lritgen::Multiplexer mux;
    const Bytes file = LritFile(0, {Annotation(name)}, Pattern(3000, static_cast<uint8_t>(vc)));
    const std::vector<Bytes> packets = lritgen::PacketizeFile(file, APID, seq_[vc], 0, 1000);
    for (size_t i = 0; i < packets.size(); ++i) {
      if (keep(i)) mux.Add(vc, packets[i]);
    }
    Feed(mux.DrainAll());
  }
  std::map<int, uint16_t> seq_;
};

TEST_F(SummaryTable, EveryFileInOneColumnAndCompletedIsCleanDamagedReplaced) {
  const auto all = [](size_t) { return true; };
  const auto lose_second = [](size_t i) { return i != 1; };
  const auto no_last = [](size_t i) { return i != 3; };
  fs::create_directory(dir_ / "F.lrit");
  Send(3, "A.lrit", all);          // replaced by VC 4's A.lrit
  Send(3, "B.lrit", lose_second);  // damaged
  Send(3, "C.lrit", no_last);      // unfinished: D.lrit takes over
  Send(3, "D.lrit", all);          // clean
  Send(4, "A.lrit", all);          // clean
  Send(4, "F.lrit", all);          // failed: a directory at its name
  Send(4, "G.lrit", [](size_t i) { return i != 0; });  // lost
  Send(4, "E.lrit", [](size_t i) { return i == 0 || i == 2; });  // unfinished and damaged
  Close_All_Files();
  output_->Flush();

  const std::string text = Summary();
  const auto rows = FilesTable(text);
  using row = std::map<std::string, uint64_t>;
  const row vc3{{"completed", 3}, {"clean", 1},      {"damaged", 1}, {"replaced", 1},
                {"unfinished", 1}, {"failed", 0}, {"lost", 0}};
  const row vc4{{"completed", 1}, {"clean", 1},      {"damaged", 0}, {"replaced", 0},
                {"unfinished", 1}, {"failed", 1}, {"lost", 1}};
  const row every{{"completed", 4}, {"clean", 2},      {"damaged", 1}, {"replaced", 1},
                  {"unfinished", 2}, {"failed", 1}, {"lost", 1}};
  EXPECT_EQ(rows, (std::map<std::string, row>{{"3", vc3}, {"4", vc4}, {"all", every}})) << text;
  for (const auto& [label, r] : rows) {
    if (r.empty()) continue;
    EXPECT_EQ(r.at("completed"), r.at("clean") + r.at("damaged") + r.at("replaced")) << label;
  }
  // The table says so, and the last line counts each file once.
  EXPECT_NE(text.find("completed = clean + damaged + replaced"), std::string::npos) << text;
  EXPECT_NE(text.find("test: 1 file damaged, 2 files unfinished, 1 file failed (named above), "
                      "1 file lost"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace lrit_test
