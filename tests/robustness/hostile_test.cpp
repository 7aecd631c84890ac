// Hostile headers through the per-frame function and file output: names that try to
// leave the output directory, record lengths 0 and 65535, every packet length from 0 to
// 65535, and Rice parameters the coded format does not provide for. Nothing may crash,
// write outside the output directory or leave a channel stuck: a plain file sent after
// the hostile one on the same channel always comes back exactly.
#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/channel_fixture.h"
#include "tests/support/output_sandbox.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using lritgen::Annotation;
using lritgen::ImageStructure;
using lritgen::LritFile;
using lritgen::RawRecord;
using lritgen::RiceCompression;

constexpr int VC = 9;

// Output goes to the bottom of a sandbox, so that a name that climbs out would be seen
// above it.
class HostileTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    StartOutput(Out().string());
  }
  fs::path Out() const { return box_.out(); }

  void Send(const Bytes& lrit_file, size_t packet = lritgen::kMaxUserData) {
    lritgen::Multiplexer mux;
    for (const Bytes& p : lritgen::PacketizeFile(lrit_file, 100, seq_, 0, packet)) mux.Add(VC, p);
    Feed(mux.DrainAll());
  }

  // A plain file after the hostile input: the channel must still work.
  void ExpectChannelStillWorks() {
    // Its image structure record says "not compressed": a channel keeps the compression
    // flag of its previous file until a header says otherwise.
    const Bytes probe =
        LritFile(0, {ImageStructure(8, 1000, 3, 0), Annotation("probe.txt")}, Bytes(3000, 'p'));
    Send(probe, 1000);
    std::error_code ec;
    EXPECT_EQ(ReadBytes(Out() / "probe.txt"), probe);
    fs::remove(Out() / "probe.txt", ec);
  }

  void ExpectNothingOutside() {
    const fs::path escape = box_.Escape();
    EXPECT_TRUE(escape.empty()) << "outside the output directory: " << escape;
  }

  std::map<std::string, Bytes> OutFiles() const { return FilesIn(Out()); }

  output_sandbox box_{"lrit-hostile"};
  uint16_t seq_ = 0;
};

TEST_F(HostileTest, NamesStayInsideTheOutputDirectory) {
  const std::string escape = (fs::temp_directory_path() / ("lrit-escape-" + std::to_string(getpid()))).string();
  struct Case {
    std::vector<Bytes> records;  // input: header records of an unsegmented file
    const char* created;         // expected: the file's name in the output directory, or
                                 // null when no file may be created
  };
  const std::string name300(300, 'n');
  const std::string cut255(255, 'n');  // the file system's limit
  const Case cases[] = {
      {{Annotation("../x")}, "_._x"},  // a leading dot becomes '_'
      {{Annotation("../../../../../../../../tmp/y")}, "_._.._.._.._.._.._.._.._tmp_y"},
      {{Annotation(escape)}, nullptr},  // absolute: checked below by name
      {{Annotation("a/b")}, "a_b"},
      {{Annotation("C:x")}, "C_x"},
      {{Annotation("..\\w")}, "_._w"},
      {{Annotation("NUL")}, WINDOWS_FILE_NAMES ? "_NUL" : "NUL"},
      {{Annotation("con.txt")}, WINDOWS_FILE_NAMES ? "_con.txt" : "con.txt"},
      {{Annotation(std::string("c\nt\x01l\x7f", 6))}, "c_t_l_"},
      {{Annotation(".")}, "_"},
      {{Annotation("..")}, "__"},
      {{Annotation("..."), Annotation("/z")}, "_.._z"},  // joined records
      {{Annotation(name300)}, cut255.c_str()},
      {{Annotation("")}, nullptr},  // empty name: nothing created
      {{RawRecord(4, 0, {}), RawRecord(4, 2, Bytes{'q'})}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created ? c.created : "(none)");
    const Bytes file = LritFile(2, c.records, Bytes(50, 'h'));
    Send(file);
    if (c.created != nullptr) {
      const auto files = OutFiles();
      ASSERT_EQ(files.size(), 1u) << files.begin()->first;
      EXPECT_EQ(files.begin()->first, c.created);
      EXPECT_EQ(files.begin()->second, file);
    }
    ExpectNothingOutside();
    for (const auto& e : fs::directory_iterator(Out())) fs::remove(e.path());
    ExpectChannelStillWorks();
  }
  EXPECT_FALSE(fs::exists(escape));
  // The absolute name lands inside, its slashes neutralised.
  std::string safe = escape;
  std::replace(safe.begin(), safe.end(), '/', '_');
  Send(LritFile(2, {Annotation(escape)}, Bytes(5, 'e')));
  EXPECT_TRUE(fs::exists(Out() / safe));
  EXPECT_TRUE(Errors().empty());
}

// Record lengths at both ends: the walk ends (0 on a record it passes over by length),
// or stops at a record reaching past the data field (65535), and the channel goes on.
TEST_F(HostileTest, RecordLengthsZeroAndMax) {
  struct Case {
    std::vector<Bytes> records;  // input
    const char* created;         // expected file name, or null for none
  };
  const Case cases[] = {
      {{RawRecord(2, 0, {}), Annotation("never0")}, nullptr},
      {{RawRecord(130, 65535, Bytes(40, 'x')), Annotation("never1")}, nullptr},
      {{RawRecord(4, 65535, Bytes{'l', 'o', 'n', 'g'})}, nullptr},
      {{RawRecord(1, 0, Bytes{8, 0, 10, 0, 1, 0}), Annotation("img0")}, "img0"},
      {{RawRecord(1, 65535, Bytes{8, 0, 10, 0, 1, 0}), Annotation("img1")}, "img1"},
      {{RawRecord(131, 0, Bytes{0, 49, 16, 1}), Annotation("rice0")}, "rice0"},
      {{RawRecord(131, 65535, Bytes{0, 49, 16, 1}), Annotation("rice1")}, "rice1"},
      {{Annotation("ok"), RawRecord(5, 0, {})}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created ? c.created : "(none)");
    Initialize();
    const Bytes file = LritFile(2, c.records, Bytes(30, 'r'));
    Send(file);
    const auto files = OutFiles();
    if (c.created == nullptr) {
      EXPECT_TRUE(files.empty());
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files.begin()->first, c.created);
      EXPECT_EQ(files.begin()->second, file);
    }
    for (const auto& e : fs::directory_iterator(Out())) fs::remove(e.path());
    ExpectChannelStillWorks();
  }
  ExpectNothingOutside();
}

// Every packet length field from 0 to 65535, the sequence flags taking turns, on a data
// field that starts like an LRIT file (one in 64 of them named, so that file output acts
// on it); each hostile packet is cut short (or completes) where the next unit starts a
// packet. At the boundary lengths every flag is tried; every 64 lengths a plain file
// must come through.
TEST_F(HostileTest, EveryPacketLength) {
  auto field = [](bool named) {
    Bytes f = lritgen::TransportHeader(0, 0);
    std::vector<Bytes> records = {ImageStructure(8, 64, 4, 1), RiceCompression(49, 16, 1)};
    if (named) records.push_back(Annotation("SWEEP"));
    const Bytes area = lritgen::HeaderArea(0, records, 0);
    f.insert(f.end(), area.begin(), area.end());
    f.resize(lritgen::kZoneSize - 6, 0xA5);
    return f;
  };
  const Bytes named = field(true), nameless = field(false);
  const Bytes plain = LritFile(0, {ImageStructure(8, 10, 10, 0), Annotation("plain.txt")},
                               Bytes(100, 'z'));
  uint16_t seq = 0;
  const Bytes plain_packet = lritgen::PacketizeFile(plain, 100, seq)[0];
  const Bytes idle = lritgen::IdlePacket(20);

  auto one = [&](uint32_t length, uint8_t flags, bool name, bool probe) {
    Bytes zone = {0x00, 100, static_cast<uint8_t>(flags << 6), 0,
                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    const Bytes& f = name ? named : nameless;
    zone.insert(zone.end(), f.begin(), f.end());
    Feed(lritgen::MakeUnit(VC, 0, 0, zone));
    // The next unit's packet starts at byte 0: whatever is in progress ends there.
    Feed(lritgen::MakeUnit(VC, 1, 0, probe ? plain_packet : idle));
    if (probe) {
      EXPECT_EQ(ReadBytes(Out() / "plain.txt"), plain) << "after length " << length;
      fs::remove(Out() / "plain.txt");
    }
  };
  const uint32_t boundaries[] = {0, 1, 9, 10, 11, 12, 17, 18, 877, 878, 8193, 8194, 8195, 65535};
  for (uint32_t length : boundaries)
    for (uint8_t flags = 0; flags < 4; ++flags) one(length, flags, true, true);
  for (uint32_t length = 0; length <= 65535; ++length)
    one(length, static_cast<uint8_t>(length % 4), length % 64 < 4, length % 64 == 5);
  ExpectNothingOutside();
  ExpectChannelStillWorks();
}

// Rice parameters that the decoder does not provide for, announced by a file's headers:
// the file keeps its header records, its packets become what the decompressor gives for
// a failed packet (or the file is reported and kept aside as RICE.lrit.part, never under
// its name), and the channel goes on.
TEST_F(HostileTest, RiceParametersOutsideTheCodedFormat) {
  struct Case {
    uint8_t bits;       // input: image structure NB
    uint16_t columns;   // input: image structure NC
    uint16_t flags;     // input: Rice flags
    uint8_t block;      // input: pixels per block J
    uint8_t lines;      // input: lines per packet
  };
  const Case cases[] = {
      {8, 100, 49, 0, 1},      // J = 0
      {8, 100, 49, 7, 1},      // odd J
      {8, 100, 49, 66, 1},     // J above 64
      {8, 100, 49, 255, 1},
      {0, 100, 49, 16, 1},     // no sample width
      {33, 100, 49, 16, 1},    // wider than 32 bits
      {255, 100, 49, 16, 1},
      {8, 0, 49, 16, 1},       // lines without blocks
      {8, 0, 0, 16, 1},
      {8, 100, 49, 16, 0},     // no lines
      {8, 65535, 49, 8, 1},    // B x J above the line buffer
      {32, 65535, 49, 64, 255},  // capacity beyond any bound
      {32, 4096, 49, 64, 255},   // P above the staging room
      {10, 100, 0xFFFF, 16, 1},  // every flag bit
  };
  Bytes coded(6000);
  for (size_t i = 0; i < coded.size(); ++i) coded[i] = static_cast<uint8_t>(i * 151 + (i >> 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.columns) + " columns, J " +
                 std::to_string(c.block) + ", " + std::to_string(c.lines) + " lines");
    const Bytes area = lritgen::HeaderArea(
        0, {ImageStructure(c.bits, c.columns, 10, 1), Annotation("RICE.lrit"),
            RiceCompression(c.flags, c.block, c.lines)}, coded.size());
    uint16_t seq = 0;
    lritgen::Multiplexer mux;
    for (const Bytes& p : lritgen::PacketizeSegments(
             {area, Bytes(coded.begin(), coded.begin() + 3000), Bytes(coded.begin() + 3000, coded.end())},
             100, seq))
      mux.Add(VC, p);
    Feed(mux.DrainAll());
    const size_t errors = Errors().size();
    const fs::path at = Out() / (errors == 0 ? "RICE.lrit" : "RICE.lrit.part");
    EXPECT_FALSE(fs::exists(Out() / (errors == 0 ? "RICE.lrit.part" : "RICE.lrit")));
    const Bytes out = ReadBytes(at);
    ASSERT_GE(out.size(), area.size()) << at;
    EXPECT_TRUE(std::equal(area.begin(), area.end(), out.begin()));
    fs::remove(at);
    log_.Clear();
    ExpectChannelStillWorks();
  }
  ExpectNothingOutside();
}

}  // namespace
}  // namespace lrit_test
