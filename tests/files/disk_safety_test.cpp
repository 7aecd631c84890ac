// What lands on disk: names (whole, with NOAA segment numbers, made safe), what already
// sits at a file's name, two channels on one name, unfinished files beside finished
// ones, failed Rice packets, and the bound on output that hostile headers can ask for.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "devtools/sample/imagery.h"
#include "rice/RiceDecompression.h"
#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lritgen::Annotation;
using lritgen::ImageStructure;
using lritgen::LritFile;
using lritgen::RiceCompression;

constexpr uint16_t APID = 200;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 7 + i * 13 + (i >> 7));
  return b;
}

// NOAA image segment identification, header type 128, 17 bytes: image id, segment
// sequence number, start column, start line, maximum segment, maximum column, maximum row.
Bytes Segment(uint16_t number, uint16_t max_segment = 16) {
  const uint16_t fields[] = {0x6475, number, 0, static_cast<uint16_t>(number * 339),
                             max_segment, 5424, 5424};
  Bytes body;
  for (uint16_t f : fields) {
    body.push_back(static_cast<uint8_t>(f >> 8));
    body.push_back(static_cast<uint8_t>(f));
  }
  return lritgen::Record(128, body);
}

std::vector<Unit> UnitsOf(const Bytes& file, int vc, size_t packet = 1000) {
  uint16_t seq = 0;
  lritgen::Multiplexer mux;
  for (const Bytes& p : lritgen::PacketizeFile(file, APID, seq, 0, packet)) mux.Add(vc, p);
  return mux.DrainAll();
}

class DiskSafetyTest : public ChannelTest {};

TEST_F(DiskSafetyTest, NamesOnDisk) {
  const std::string goes = "OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167";
  const std::string n67(67, 'a'), n68(68, 'b'), n300(300, 'c');
  struct Case {
    const char* what;
    std::vector<Bytes> records;  // input: header records besides the primary header
    std::string name;            // expected: the one file in the output directory
  };
  const Case cases[] = {
      {"short name unchanged", {Annotation("A.lrit")}, "A.lrit"},
      {"67 characters", {Annotation(n67)}, n67},
      {"68 characters", {Annotation(n68)}, n68},
      {"78 characters", {Annotation(goes + ".lrit")}, goes + ".lrit"},
      {"300 characters cut at 255", {Annotation(n300)}, std::string(255, 'c')},
      {"segment before .lrit", {Annotation(goes + ".lrit"), Segment(8)}, goes + "_008.lrit"},
      {"segment appended", {Annotation("IMAGE"), Segment(8)}, "IMAGE_008"},
      {"segment 0", {Segment(0), Annotation("S.lrit")}, "S_000.lrit"},
      {"segment 15", {Annotation("S.lrit"), Segment(15)}, "S_015.lrit"},
      {"segment 1000", {Annotation("S.lrit"), Segment(1000)}, "S_1000.lrit"},
      {"one segment in all is still numbered", {Annotation("S.lrit"), Segment(0, 1)},
       "S_000.lrit"},
      {"7-byte type 128 leaves the name alone",
       {Annotation("IMG_FD_047_IR105_20190722_000006_01.lrit"),
        lritgen::Record(128, Bytes{0, 1, 0, 10})},
       "IMG_FD_047_IR105_20190722_000006_01.lrit"},
      {"joined annotation records", {Annotation("AB"), Annotation("CD.lrit"), Segment(3)},
       "ABCD_003.lrit"},
      {"cut keeps the segment and ending", {Annotation(n300 + ".lrit"), Segment(5)},
       std::string(255 - 9, 'c') + "_005.lrit"},
      {"leading dot", {Annotation(".bashrc")}, "_bashrc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = LritFile(0, c.records, Pattern(2500, 1));
    Feed(UnitsOf(file, 4));
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, c.name);
    EXPECT_EQ(files.begin()->second, file);
    fs::remove(dir_ / files.begin()->first);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST(SafeFileNameRules, ControlCharactersDotsAndWindowsNames) {
  struct Case {
    const char* name;  // input: annotation text
    bool windows;      // input: apply the Windows rules
    const char* safe;  // expected
  };
  const Case cases[] = {
      {"a\xC2\x9B" "b", false, "a_b"},          // U+009B, CSI
      {"a\xC2\x80\xC2\x9F" "b", false, "a__b"},
      {"\x9B" "31m", false, "_31m"},            // raw CSI byte
      {"x\x85\x90y", false, "x__y"},
      {"caf\xC3\xA9", false, "caf\xC3\xA9"},    // UTF-8 stays
      {"\xC2\xA0nbsp", false, "\xC2\xA0nbsp"},  // U+00A0 is no control
      {"\xE9t\xE9", false, "\xE9t\xE9"},        // Latin-1 stays
      {".bashrc", false, "_bashrc"},
      {".bashrc", true, "_bashrc"},
      {"a<b>c\"d|e?f*g", true, "a_b_c_d_e_f_g"},
      {"a<b>c\"d|e?f*g", false, "a<b>c\"d|e?f*g"},
      {"COM\xC2\xB9", true, "_COM\xC2\xB9"},
      {"lpt\xC2\xB3.txt", true, "_lpt\xC2\xB3.txt"},
      {"COM\xC2\xB2", false, "COM\xC2\xB2"},
      {"COM\xC2\xB4", true, "COM\xC2\xB4"},
      {"OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167_008.lrit",
       true, "OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167_008.lrit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeFileName(c.name, c.windows), c.safe) << c.name;
    EXPECT_EQ(SafeFileName(c.safe, c.windows), c.safe) << "not stable: " << c.name;
  }
}

// Whatever sits at a file's name, nothing is written through it: a link is replaced as
// a link, a file outside is never touched, and what cannot be replaced is reported
// while the file is kept whole beside it.
TEST_F(DiskSafetyTest, WhatSitsAtTheName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& outside)> make;  // input
    bool replaced;  // expected: the file took its name; else reported, kept as .part
  };
  const Case cases[] = {
      {"symlink to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         WriteBytes(outside, Bytes{'v'});
         fs::create_symlink(outside, at);
       },
       true},
      {"dangling symlink",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); },
       true},
      {"hard link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         WriteBytes(outside, Bytes{'v'});
         fs::create_hard_link(outside, at);
       },
       true},
      {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); },
       false},
      {"device node",
       [](const fs::path& at, const fs::path&) {
         if (mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) GTEST_SKIP() << "needs root";
       },
       false},
      {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
  };
  const fs::path outside_dir = MakeScratchDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const fs::path at = dir_ / "T.lrit", outside = outside_dir / "victim";
    fs::remove(outside);
    c.make(at, outside);
    if (IsSkipped()) break;
    const auto before = fs::exists(outside) ? ReadBytes(outside) : Bytes{};
    const bool existed = fs::exists(outside);
    const Bytes file = LritFile(0, {Annotation("T.lrit")}, Pattern(3000, 2));
    Feed(UnitsOf(file, 5));
    Close_All_Files();
    EXPECT_EQ(fs::exists(outside), existed);
    if (existed) {
      EXPECT_EQ(ReadBytes(outside), before);
    }
    if (c.replaced) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_EQ(ReadBytes(at), file);
      EXPECT_TRUE(Errors().empty());
    } else {
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_EQ(ReadBytes(dir_ / "T.lrit.part"), file);
      ASSERT_EQ(Errors().size(), 1u);
      EXPECT_EQ(Errors()[0].name, "T.lrit");
      EXPECT_EQ(vc_stats[5].files_failed, 1u);
    }
    // Nothing but the name itself and the kept file: no temporary file is left.
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "T.lrit" || n == "T.lrit.part") << n;
    }
  }
  fs::remove_all(outside_dir);
}

TEST_F(DiskSafetyTest, TwoChannelsOneNameEachWholeTheLaterReplaces) {
  const Bytes first = LritFile(0, {Annotation("same.bin")}, Pattern(5000, 3));
  const Bytes second = LritFile(0, {Annotation("same.bin")}, Pattern(4000, 4));
  uint16_t s1 = 0, s2 = 0;
  const auto p1 = lritgen::PacketizeFile(first, APID, s1, 0, 700);
  const auto p2 = lritgen::PacketizeFile(second, APID, s2, 0, 700);
  lritgen::Multiplexer mux;
  // Interleaved: VC 6 starts after VC 5 and ends before it.
  for (size_t i = 0; i < p1.size(); ++i) {
    mux.Add(5, p1[i]);
    if (i >= 1 && i - 1 < p2.size()) mux.Add(6, p2[i - 1]);
  }
  Feed(mux.DrainAll());
  EXPECT_EQ(Files(), (std::map<std::string, Bytes>{{"same.bin", first}}));
  EXPECT_EQ(vc_stats[5].files_completed + vc_stats[6].files_completed, 2u);
  // VC 5 completed last: VC 6's file is the one replaced, and its channel says so.
  EXPECT_EQ(vc_stats[6].files_replaced, 1u);
  EXPECT_EQ(vc_stats[6].files_clean, 0u);
  EXPECT_EQ(vc_stats[5].files_replaced, 0u);
  EXPECT_EQ(vc_stats[5].files_clean, 1u);
}

// A compressed file ends, then a plain file of the same name on another channel: names go
// in the order the files ended, so the plain one stays, even while the compressed one's
// packets are still being decoded when the plain one ends. The workers are held, so that
// the compressed file's end waits behind its packets whatever the machine's timing.
TEST_F(DiskSafetyTest, NameGoesToTheFileThatEndedLast) {
  StartOutput(dir_.string(), 2);
  const sample::LritFileParts compressed = sample::CompressedImageFile(
      "same.lrit", sample::EarthDisc(256, 24, 8, 3), {177, 32, 1});
  const Bytes plain = LritFile(0, {Annotation("same.lrit")}, Pattern(3000, 4));
  uint16_t seq = 0;
  lritgen::Multiplexer mux;
  for (const Bytes& p : lritgen::PacketizeSegments(compressed.segments, APID, seq)) mux.Add(5, p);
  output_->HoldDecoding();
  Feed(mux.DrainAll());
  Feed(UnitsOf(plain, 6));
  // The plain file has ended but waits for the compressed one to take the name first.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "same.lrit"));
  output_->ReleaseDecoding();
  EXPECT_EQ(Files(), (std::map<std::string, Bytes>{{"same.lrit", plain}}));
  EXPECT_EQ(vc_stats[5].files_completed, 1u);
  EXPECT_EQ(vc_stats[5].files_replaced, 1u);  // the compressed file, which took the name first
  EXPECT_EQ(vc_stats[6].files_clean, 1u);
}

TEST_F(DiskSafetyTest, UnfinishedFileNeverReplacesAFinishedOne) {
  const Bytes whole = LritFile(0, {Annotation("W.lrit")}, Pattern(3000, 5));
  Feed(UnitsOf(whole, 7));
  uint16_t seq = 0;
  const auto again = lritgen::PacketizeFile(LritFile(0, {Annotation("W.lrit")}, Pattern(3000, 6)),
                                            APID, seq, 0, 1000);
  lritgen::Multiplexer mux;
  for (size_t i = 0; i + 1 < again.size(); ++i) mux.Add(7, again[i]);  // no last segment
  Feed(mux.DrainAll());
  Close_All_Files();
  const auto files = Files();
  EXPECT_EQ(files.at("W.lrit"), whole);
  EXPECT_EQ(files.count("W.lrit.part"), 1u);
  EXPECT_EQ(vc_stats[7].files_unfinished, 1u);
  EXPECT_EQ(vc_stats[7].files_failed, 0u);
}

// A Rice record whose block size the decoder cannot use: every packet is the zeros of
// its capacity, counted, and the file is named as damaged.
TEST_F(DiskSafetyTest, UndecodableBlockSizeCountsFailedPackets) {
  const Bytes area = lritgen::HeaderArea(
      0, {ImageStructure(8, 100, 3, 1), Annotation("J0.lrit"), RiceCompression(49, 0, 1)}, 300);
  uint16_t seq = 0;
  lritgen::Multiplexer mux;
  for (const Bytes& p : lritgen::PacketizeSegments({area, Pattern(100, 1), Pattern(100, 2),
                                                    Pattern(100, 3)}, APID, seq))
    mux.Add(8, p);
  Feed(mux.DrainAll());
  FinishPackets();  // with decompression threads, the file ends once its packets are written
  Bytes expected = area;
  expected.resize(area.size() + 3 * 100, 0);
  EXPECT_EQ(ReadBytes(dir_ / "J0.lrit"), expected);
  EXPECT_EQ(vc_stats[8].packets_failed, 3u);
  EXPECT_EQ(vc_stats[8].files_completed, 1u);
  EXPECT_EQ(vc_stats[8].files_damaged, 1u);
  ASSERT_EQ(Damaged().size(), 1u);
  EXPECT_EQ(Damaged()[0].first, "J0.lrit");
  EXPECT_EQ(Damaged()[0].second, uint32_t{DAMAGE_DECOMPRESSION});
  EXPECT_EQ(DamageText(DAMAGE_DECOMPRESSION | DAMAGE_CRC), "CRC failed, decompression failed");
  EXPECT_FALSE(CRiceDecompression::Decodable(8, 0, 100));
  EXPECT_TRUE(CRiceDecompression::Decodable(8, 32, 5424));
}

// Hostile headers asking for the most output per byte received: whatever they announce,
// the bytes written stay within a fixed multiple of the bytes of the recording.
TEST_F(DiskSafetyTest, HostileRiceHeadersCannotAmplify) {
  struct Case {
    uint8_t bits;
    uint16_t columns, lines;  // image structure NC, NL
    uint8_t block, lines_per_packet;
    uint64_t data_bits;       // primary header data field length
  };
  const Case cases[] = {
      {32, 16384, 65535, 64, 64, 0},             // 4 MiB per failed packet, huge image
      {32, 16384, 64, 0, 64, 0},                 // unusable block size
      {32, 16384, 65535, 64, 64, ~uint64_t{0}},  // data field length at its maximum
      {16, 65535, 65535, 16, 32, 1 << 20},
  };
  constexpr double kMaxRatio = 70;  // zero fill allowance, plus headers
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits x " + std::to_string(c.columns));
    TearDown();
    SetUp();
    Bytes area = lritgen::HeaderArea(0, {ImageStructure(c.bits, c.columns, c.lines, 1),
                                         Annotation("AMP.lrit"),
                                         RiceCompression(49, c.block, c.lines_per_packet)},
                                     0);
    for (int i = 0; i < 8; ++i) area[8 + i] = static_cast<uint8_t>(c.data_bits >> (56 - 8 * i));
    std::vector<Bytes> segments = {area};
    for (int i = 0; i < 2000; ++i) segments.push_back(Bytes(7, static_cast<uint8_t>(i)));
    uint16_t seq = 0;
    lritgen::Multiplexer mux;
    for (const Bytes& p : lritgen::PacketizeSegments(segments, APID, seq)) mux.Add(9, p);
    const auto units = mux.DrainAll();
    Feed(units);
    Close_All_Files();
    uint64_t written = 0;
    for (const auto& e : fs::directory_iterator(dir_)) written += fs::file_size(e.path());
    const double ratio = static_cast<double>(written) / static_cast<double>(units.size() * 1024);
    RecordProperty("ratio", std::to_string(ratio));
    EXPECT_LE(ratio, kMaxRatio) << written << " bytes from " << units.size() << " units";
  }
}

}  // namespace
}  // namespace lrit_test
