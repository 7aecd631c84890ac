// File output: what each sequence of packets on a channel leaves on disk.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

using lritgen::Annotation;
using lritgen::ImageStructure;
using lritgen::LritFile;
using lritgen::RawPacket;

constexpr int VC = 3;
constexpr uint16_t APID = 100;

// What a first/unsegmented packet writes (behind transport header, before CRC) and
// what a continuation/last packet writes uncompressed (before CRC).
Bytes Head(const Bytes& packet) { return Bytes(packet.begin() + 16, packet.end() - 2); }
Bytes Body(const Bytes& packet) { return Bytes(packet.begin() + 6, packet.end() - 2); }

std::vector<Bytes> Packets(const Bytes& lrit_file, size_t user_size = 1000) {
  uint16_t seq = 0;
  return lritgen::PacketizeFile(lrit_file, APID, seq, 0, user_size);
}

std::vector<Bytes> Take(const std::vector<Bytes>& v, size_t from, size_t to) {
  return std::vector<Bytes>(v.begin() + from, v.begin() + to);
}

std::vector<Bytes> Join(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Unit> Units(const std::vector<Bytes>& packets, int vc = VC) {
  lritgen::Multiplexer mux;
  for (const Bytes& p : packets) mux.Add(vc, p);
  return mux.DrainAll();
}

struct OutputCase {
  const char* name;
  std::vector<Bytes> packets;            // input: sent in order on one channel
  std::map<std::string, Bytes> files;    // expected: the output directory at the end
  uint64_t completed, unfinished;        // expected: vc_stats of the channel
  uint64_t lost = 0;                     // expected: vc_stats of the channel: files of which
                                         // nothing could be written
};

std::vector<OutputCase> OutputCases() {
  const Bytes a = LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1));
  const Bytes a2 = LritFile(0, {Annotation("A.lrit")}, Pattern(1500, 2));
  const Bytes b = LritFile(0, {Annotation("B.lrit")}, Pattern(2500, 3));
  const Bytes nameless = LritFile(0, {ImageStructure(8, 10, 10, 0)}, Pattern(2500, 4));
  const auto pa = Packets(a), pb = Packets(b), pn = Packets(nameless);  // 4, 3, 3 packets
  // A packet of packet_length 100 carrying an annotation record of length 9.
  const Bytes six = LritFile(0, {Annotation("ABCDEF")}, Pattern(64, 5));
  const Bytes plain2 = LritFile(0, {ImageStructure(8, 50, 50, 2), Annotation("C2")},
                                Pattern(2500, 6));
  const Bytes unseg1 = LritFile(0, {ImageStructure(8, 50, 1, 1), Annotation("U1")},
                                Pattern(50, 7));
  const std::string long_name(70, 'L');
  const Bytes one_byte_cont = RawPacket(APID, 0, 0, Bytes{0x77});
  const Bytes crc_only_cont = RawPacket(APID, 0, 0, Bytes{0x77, 0x78});
  const Bytes one_byte_last = RawPacket(APID, 2, 0, Bytes{0x77});

  std::vector<OutputCase> c;
  c.push_back({"unsegmented, annotation of length 9", Packets(six), {{"ABCDEF", six}}, 1, 0});
  c.push_back({"first, continuations, last", pa, {{"A.lrit", a}}, 1, 0});
  c.push_back({"first segment without annotation opens nothing", pn, {}, 0, 0, 1});
  c.push_back({"continuation after the last segment writes nothing",
               Join({pa, {pb[1]}}), {{"A.lrit", a}}, 1, 0, 1});
  c.push_back({"compression 2 is written as transmitted", Packets(plain2), {{"C2", plain2}}, 1,
               0});
  c.push_back({"unsegmented compressed file is not decompressed", Packets(unseg1),
               {{"U1", unseg1}}, 1, 0});
  c.push_back({"idle packets write nothing",
               {RawPacket(2047, 1, 0, Head(pa[0])), RawPacket(2047, 3, 0, Head(pa[0]))}, {}, 0, 0});
  c.push_back({"nameless first segment never empties the unfinished file",
               Join({Take(pa, 0, 3), pn}),
               {{"A.lrit", Cat({Head(pa[0]), Body(pa[1]), Body(pa[2])})}}, 0, 1, 1});
  c.push_back({"lost first segment: packets join the unfinished file",
               Join({Take(pa, 0, 2), Take(pb, 1, 3)}),
               {{"A.lrit", Cat({Head(pa[0]), Body(pa[1]), Body(pb[1]), Body(pb[2])})}}, 1, 0});
  c.push_back({"lost last segment: the next file takes over",
               Join({Take(pa, 0, 3), pb}),
               {{"A.lrit", Cat({Head(pa[0]), Body(pa[1]), Body(pa[2])})}, {"B.lrit", b}}, 1, 1});
  c.push_back({"an existing file is written anew", Join({pa, Packets(a2)}), {{"A.lrit", a2}}, 2,
               0});
  c.push_back({"short data fields write nothing",
               Join({Take(pa, 0, 2), {one_byte_cont, crc_only_cont}, Take(pa, 2, 4)}),
               {{"A.lrit", a}}, 1, 0});
  c.push_back({"a 1-byte last segment still closes the file",
               Join({Take(pa, 0, 3), {one_byte_last}}),
               {{"A.lrit", Cat({Head(pa[0]), Body(pa[1]), Body(pa[2])})}}, 1, 0});
  c.push_back({"first segment too short for headers opens nothing",
               Join({{RawPacket(APID, 1, 0, Bytes(12, 0))}, Take(pa, 1, 4)}), {}, 0, 0, 1});
  // Packets without their file: lost files, each counted once, except at the start of the
  // input, where they are the rest of a file that began before it.
  c.push_back({"the rest of a file begun before the input is no loss",
               Join({Take(pa, 1, 4), pb}), {{"B.lrit", b}}, 1, 0, 0});
  c.push_back({"a file whose first packet was lost counts once",
               Join({pb, Take(pa, 1, 4)}), {{"B.lrit", b}}, 1, 0, 1});
  c.push_back({"two files in a row without their first packets",
               Join({pb, Take(pa, 1, 4), Take(pb, 1, 3)}), {{"B.lrit", b}}, 1, 0, 2});
  c.push_back({"a last segment alone is a lost file",
               Join({pb, {pa[3]}, pb}), {{"B.lrit", b}}, 2, 0, 1});
  {
    // An unsegmented file without a name is a whole file lost; the continuations of the
    // next file, whose first packet was lost, are another.
    const Bytes unnamed = LritFile(0, {ImageStructure(8, 10, 1, 0)}, Pattern(10, 10));
    c.push_back({"an unsegmented file without a name, then a file without its first packet",
                 Join({pb, Packets(unnamed), Take(pa, 1, 4)}), {{"B.lrit", b}}, 1, 0, 2});
  }
  {
    const Bytes f = LritFile(0, {Annotation(long_name)}, Pattern(10, 8));
    c.push_back({"a name longer than 67 characters is kept whole", Packets(f), {{long_name, f}}, 1, 0});
  }
  for (const char* evil : {"..", "../up", "/abs/path", "sub\\dir"}) {
    const Bytes f = LritFile(0, {Annotation(evil)}, Pattern(10, 9));
    c.push_back({"unsafe name stays in the output directory", Packets(f),
                 {{SafeFileName(evil, false), f}}, 1, 0});
  }
  return c;
}

class OutputTest : public ChannelTest {};

TEST_F(OutputTest, PacketSequences) {
  for (const OutputCase& c : OutputCases()) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(Units(c.packets));
    Close_All_Files();
    EXPECT_EQ(Files(), c.files);
    EXPECT_EQ(vc_stats[VC].files_completed, c.completed);
    EXPECT_EQ(vc_stats[VC].files_unfinished, c.unfinished);
    EXPECT_EQ(vc_stats[VC].files_lost, c.lost);
    EXPECT_EQ(vc_stats[VC].files_failed, 0u);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(vcid[VC].filename[0], '\0');
  }
}

TEST_F(OutputTest, ReplacedStreamReachesTheDiskAtOnce) {
  const Bytes a = LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1));
  const Bytes b = LritFile(0, {Annotation("B.lrit")}, Pattern(2500, 3));
  const auto pa = Packets(a);
  Feed(Units(Join({Take(pa, 0, 2), {Packets(b)[0]}})));
  // B is still open; A was closed when B took the channel over.
  EXPECT_EQ(ReadBytes(dir_ / "A.lrit"), Cat({Head(pa[0]), Body(pa[1])}));
  EXPECT_EQ(vc_stats[VC].files_unfinished, 1u);
}

TEST_F(OutputTest, HeaderCutShortNeverReopensEarlierFile) {
  // A's first segment, then a packet cut after three header bytes, then A's other
  // packets. Were the cut packet handed off, it would act as A's first segment again
  // (its flags and the buffer's name still being A's) and empty the file.
  const Bytes a = LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1));
  const auto pa = Packets(a);
  ASSERT_EQ(pa[0].size(), 1008u);
  Bytes second(pa[0].begin() + 884, pa[0].end());  // completes at zone byte 123
  second.resize(881, 0xEE);                        // skipped up to the pointer
  second.insert(second.end(), pa[1].begin(), pa[1].begin() + 3);
  Feed(lritgen::MakeUnit(VC, 0, 0, Bytes(pa[0].begin(), pa[0].begin() + 884)));
  Feed(lritgen::MakeUnit(VC, 1, 881, second));
  lritgen::Multiplexer rest;
  for (size_t i = 1; i < pa.size(); ++i) rest.Add(VC, pa[i]);
  Feed(rest.DrainAll());  // its first unit points at byte 0: the 3 bytes are cut there
  EXPECT_EQ(vc_stats[VC].dropped, 1u);
  EXPECT_EQ(vc_stats[VC].packets, pa.size() + 1);  // and the idle packet closing the zone
  EXPECT_EQ(vc_stats[VC].files_unfinished, 0u);  // A was never taken over
  EXPECT_EQ(vc_stats[VC].files_completed, 1u);
  EXPECT_EQ(Files(), (std::map<std::string, Bytes>{{"A.lrit", a}}));
}

TEST_F(OutputTest, FailedCreateDropsTheFileAndReports) {
  const Bytes a = LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1));
  const Bytes b = LritFile(0, {Annotation("B.lrit")}, Pattern(2500, 3));
  std::filesystem::create_directory(dir_ / "A.lrit");  // cannot be opened for writing
  Feed(Units(Join({Packets(a), Packets(b)})));
  Close_All_Files();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].vc, VC);
  EXPECT_EQ(Errors()[0].name, "A.lrit");
  EXPECT_NE(Errors()[0].what.find("cannot create"), std::string::npos);
  EXPECT_EQ(vc_stats[VC].files_failed, 1u);
  EXPECT_EQ(vc_stats[VC].files_completed, 1u);
  EXPECT_EQ(ReadBytes(dir_ / "B.lrit"), b);
}

TEST_F(OutputTest, MissingOutputDirectoryFailsEveryFile) {
  StartOutput((dir_ / "missing").string());
  const Bytes a = LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1));
  Feed(Units(Packets(a)));
  Feed(Units(Packets(a), 4));
  Close_All_Files();
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(vc_stats[VC].files_failed + vc_stats[4].files_failed, 2u);
  EXPECT_EQ(vc_stats[VC].files_completed + vc_stats[4].files_completed, 0u);
}

TEST_F(OutputTest, WriteAndCloseFailuresAreNeverCompleted) {
  struct Case {
    size_t data;       // input: file data bytes (a large file fails in fwrite)
    const char* what;  // expected start of the error text
  };
  // Files are never written through a link at their name, so the disk is made to refuse
  // the bytes: a file size limit of 50 bytes, its signal ignored (EFBIG instead).
  for (Case c : {Case{200000, "write failed"}, Case{100, "close failed"}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const Bytes f = LritFile(0, {Annotation("F.lrit")}, Pattern(c.data, 1));
    auto packets = Packets(f, 8000);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 50;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    Feed(Units(packets));
    Close_All_Files();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].what.rfind(c.what, 0), 0u) << Errors()[0].what;
    EXPECT_EQ(vc_stats[VC].files_failed, 1u);
    EXPECT_EQ(vc_stats[VC].files_completed, 0u);
    // The 50 bytes that reached the disk never stand under the file's name.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "F.lrit"));
    EXPECT_NE(Errors()[0].what.find("; what was written is kept as 'F.lrit.part'"),
              std::string::npos)
        << Errors()[0].what;
    EXPECT_EQ(ReadBytes(dir_ / "F.lrit.part"), Bytes(f.begin(), f.begin() + 50));
  }
}

// A file that failed while written is moved aside at once: never under its name, kept
// where its failure says, or removed when none of it reached the disk.
TEST_F(OutputTest, FailedFileIsKeptAsideNeverUnderItsName) {
  struct Case {
    const char* name;
    bool part_taken;         // input: "NAME.part" holds another file already
    rlim_t size_limit;       // input: RLIMIT_FSIZE (SIGXFSZ ignored), or RLIM_INFINITY
    const char* kept;        // expected: where the failure says it is: "PART" (NAME.part),
                             // "HIDDEN" (its temporary name), or nowhere (null)
  };
  const Case cases[] = {
      {"kept as .part", false, RLIM_INFINITY, "PART"},
      {".part taken: kept under its temporary name", true, RLIM_INFINITY, "HIDDEN"},
      {"nothing reached the disk: removed", false, 0, nullptr},
  };
  // 16-bit samples, 65535 columns, 255 lines per packet: far more output than the file's
  // headers allow, refused after the first packet is written.
  const Bytes f = LritFile(0, {ImageStructure(16, 65535, 255, 1), Annotation("BIG.lrit"),
                               lritgen::RiceCompression(49, 16, 255)},
                           Pattern(3000, 1));
  const Bytes old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.part_taken) WriteBytes(dir_ / "BIG.lrit.part", old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = c.size_limit;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    Feed(Units(Packets(f)));
    FinishPackets();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    // Reported while the file is still the channel's, before its last packet came.
    ASSERT_EQ(Errors().size(), 1u);
    const std::string what = Errors()[0].what;
    EXPECT_EQ(vc_stats[VC].files_failed, 1u);
    Close_All_Files();
    const auto files = Files();
    EXPECT_EQ(files.count("BIG.lrit"), 0u);
    EXPECT_EQ(Errors().size(), 1u);  // ending it reports nothing more
    EXPECT_EQ(vc_stats[VC].files_unfinished + vc_stats[VC].files_completed, 0u);
    if (c.part_taken) {
      EXPECT_EQ(files.at("BIG.lrit.part"), old);
    }
    if (c.kept == nullptr) {
      EXPECT_NE(what.find("; nothing of it reached the disk"), std::string::npos) << what;
      EXPECT_TRUE(files.empty());
      continue;
    }
    const size_t at = what.find("; what was written is kept as '");
    ASSERT_NE(at, std::string::npos) << what;
    const std::string kept = what.substr(at + 31, what.size() - at - 32);
    if (std::string(c.kept) == "PART") {
      EXPECT_EQ(kept, "BIG.lrit.part");
    } else {
      EXPECT_EQ(kept.rfind(".BIG.lrit", 0), 0u) << kept;
    }
    ASSERT_EQ(files.count(kept), 1u) << kept;
    EXPECT_EQ(files.at(kept), Head(Packets(f)[0]));
  }
}

TEST_F(OutputTest, CloseAllFilesClosesWhatIsOpen) {
  const Bytes a = LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1));
  const auto pa = Packets(a);
  Feed(Units(Take(pa, 0, 3)));
  const Bytes b = LritFile(0, {Annotation("B.lrit")}, Pattern(2500, 3));
  const auto pb = Packets(b);
  Feed(Units(Take(pb, 0, 2), 62));
  Close_All_Files();
  Close_All_Files();  // nothing left to close
  EXPECT_EQ(vc_stats[VC].files_unfinished, 1u);
  EXPECT_EQ(vc_stats[62].files_unfinished, 1u);
  EXPECT_EQ(ReadBytes(dir_ / "A.lrit"), Cat({Head(pa[0]), Body(pa[1]), Body(pa[2])}));
  EXPECT_EQ(ReadBytes(dir_ / "B.lrit"), Cat({Head(pb[0]), Body(pb[1])}));
  for (const cp_pdu& r : vcid) EXPECT_EQ(r.filename[0], '\0');
}

}  // namespace
}  // namespace lrit_test

namespace lrit_test {
namespace {

TEST_F(OutputTest, OversizedDecompressedPacketFailsTheFile) {
  // 16-bit samples, 65535 columns, 255 lines per packet: 534 MB per packet announced.
  Bytes f = LritFile(0, {ImageStructure(16, 65535, 255, 1), Annotation("HUGE.lrit"),
                         lritgen::RiceCompression(49, 16, 255)},
                     Pattern(3000, 1));
  Feed(Units(Packets(f)));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].name, "HUGE.lrit");
  EXPECT_EQ(vc_stats[VC].files_failed, 1u);
  EXPECT_EQ(vc_stats[VC].files_completed, 0u);
  // The header part was written before the image data was refused, and is kept beside
  // the name, which promises a whole file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "HUGE.lrit"));
  EXPECT_EQ(ReadBytes(dir_ / "HUGE.lrit.part"), Head(Packets(f)[0]));
}

}  // namespace
}  // namespace lrit_test

namespace lrit_test {
namespace {

// Process_CP_PDU works on the output made last that still lives, whichever order the
// outputs end in: a run's output that ends before an older one leaves no pointer behind.
TEST(FileOutputInstalled, IsTheNewestLivingOneWhateverOrderTheyEnd) {
  EXPECT_EQ(lrit::FileOutput::Installed(), nullptr);
  auto first = std::make_unique<lrit::FileOutput>(lrit::output_options{});
  auto second = std::make_unique<lrit::FileOutput>(lrit::output_options{});
  EXPECT_EQ(lrit::FileOutput::Installed(), second.get());
  first.reset();
  EXPECT_EQ(lrit::FileOutput::Installed(), second.get());
  second.reset();
  EXPECT_EQ(lrit::FileOutput::Installed(), nullptr);

  auto older = std::make_unique<lrit::FileOutput>(lrit::output_options{});
  auto newer = std::make_unique<lrit::FileOutput>(lrit::output_options{});
  newer.reset();
  EXPECT_EQ(lrit::FileOutput::Installed(), older.get());
  older.reset();
  EXPECT_EQ(lrit::FileOutput::Installed(), nullptr);
}

}  // namespace
}  // namespace lrit_test
