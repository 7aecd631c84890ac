// Link checks in the frame path: frames lost and repeated by the VCDU counter, packets
// failing their CRC or missing by their sequence count, zero padding, and the files that
// damage is blamed on.
#include <map>
#include <random>
#include <string>

#include "common/crc.h"
#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

using lritgen::Annotation;
using lritgen::LritFile;
using lritgen::MakeUnit;

constexpr int VC = 5;
constexpr uint16_t APID = 300;

// File A.lrit (7 packets of up to 500 user bytes: the first in units 0 and 1, the second to
// the fourth in unit 1, ...) then B.lrit, on one channel, their sequence counts from `seq`.
std::vector<Bytes> TwoFiles(uint16_t seq = 0) {
  std::vector<Bytes> packets =
      lritgen::PacketizeFile(LritFile(0, {Annotation("A.lrit")}, Pattern(3000, 1)), APID, seq, 0, 500);
  for (Bytes& p :
       lritgen::PacketizeFile(LritFile(0, {Annotation("B.lrit")}, Pattern(2000, 2)), APID, seq, 0, 500))
    packets.push_back(std::move(p));
  return packets;
}

std::vector<Unit> Mux(const std::vector<Bytes>& packets) {
  lritgen::Multiplexer mux;
  for (const Bytes& p : packets) mux.Add(VC, p);
  return mux.DrainAll();
}

// A text file as one unsegmented packet whose unit ends in zero bytes: as many as make the
// last zero "packet" stop `partial` bytes into its 7 (6 header bytes and a 1-byte data
// field).
Bytes PaddedZone(const char* name, uint16_t seq, size_t partial) {
  for (size_t text = 100;; ++text) {
    uint16_t s = seq;
    Bytes packet =
        lritgen::PacketizeFile(LritFile(0, {Annotation(name)}, Pattern(text, 3)), APID, s)[0];
    if ((lritgen::kZoneSize - packet.size()) % 7 == partial) return packet;  // MakeUnit pads
  }
}

// The units with the VCDU counter of each from `from` on moved by `delta` (mod 2^24): a
// gap (or a step back) in the counter where no frame is missing.
std::vector<Unit> ShiftCounters(std::vector<Unit> units, size_t from, uint32_t delta) {
  for (size_t i = from; i < units.size(); ++i) {
    Unit& unit = units[i];
    const uint32_t c = ((unit[2] << 16 | unit[3] << 8 | unit[4]) + delta) & 0xFFFFFF;
    unit[2] = static_cast<uint8_t>(c >> 16);
    unit[3] = static_cast<uint8_t>(c >> 8);
    unit[4] = static_cast<uint8_t>(c);
  }
  return units;
}

struct LinkCase {
  const char* name;
  std::vector<Unit> (*units)();  // input: the recording
  uint64_t frames_lost;          // expected vc_stats[VC] counters
  uint64_t frames_duplicate;
  uint64_t crc_failures;
  uint64_t packets_lost;
  uint64_t cut_short;
  std::map<std::string, uint32_t> damaged;  // expected: files reported damaged, with what
};

const LinkCase kCases[] = {
    {"clean", [] { return Mux(TwoFiles()); }, 0, 0, 0, 0, 0, {}},
    // A data byte of A's third packet.
    {"flipped data byte",
     [] {
       std::vector<Unit> u = Mux(TwoFiles());
       u[1][lritgen::kZoneOffset + 400] ^= 0x10;
       return u;
     },
     0, 0, 1, 0, 0, {{"A.lrit", DAMAGE_CRC}}},
    // The second packet takes the next unit's bytes up to its length and fails its CRC;
    // the third and fourth never arrive.
    {"lost frame",
     [] {
       std::vector<Unit> u = Mux(TwoFiles());
       u.erase(u.begin() + 1);
       return u;
     },
     1, 0, 1, 2, 0, {{"A.lrit", DAMAGE_FRAMES_LOST | DAMAGE_CRC | DAMAGE_PACKETS_LOST}}},
    // The packet in progress gets the repeated bytes and is cut short where the repeated
    // unit's first header begins; the packets repeated after it are no loss.
    {"repeated frame",
     [] {
       std::vector<Unit> u = Mux(TwoFiles());
       u.insert(u.begin() + 2, u[1]);
       return u;
     },
     0, 1, 0, 0, 1, {{"A.lrit", DAMAGE_CUT_SHORT}}},
    {"packet missing from the sequence",
     [] {
       std::vector<Bytes> p = TwoFiles();
       p.erase(p.begin() + 3);
       return Mux(p);
     },
     0, 0, 0, 1, 0, {{"A.lrit", DAMAGE_PACKETS_LOST}}},
    {"VCDU counter wraps at 2^24",
     [] {
       std::vector<Unit> u = Mux(TwoFiles());
       for (Unit& unit : u) {
         const uint32_t c = ((unit[2] << 16 | unit[3] << 8 | unit[4]) + (1u << 24) - 2) & 0xFFFFFF;
         unit[2] = static_cast<uint8_t>(c >> 16);
         unit[3] = static_cast<uint8_t>(c >> 8);
         unit[4] = static_cast<uint8_t>(c);
       }
       return u;
     },
     0, 0, 0, 0, 0, {}},
    // Gaps in the counter between A's second and third units. Up to 2^17 frames (minutes of
    // the fastest downlink) they are counted as lost; beyond, or a step back, the counter
    // starts afresh and counts nothing, but the file it falls in is damaged all the same:
    // what follows does not continue what came before.
    {"VCDU counter gap of 2^17 frames",
     [] { return ShiftCounters(Mux(TwoFiles()), 2, 1u << 17); }, 1u << 17, 0, 0, 0, 0,
     {{"A.lrit", DAMAGE_FRAMES_LOST}}},
    {"VCDU counter gap beyond 2^17 frames",
     [] { return ShiftCounters(Mux(TwoFiles()), 2, (1u << 17) + 1); }, 0, 0, 0, 0, 0,
     {{"A.lrit", DAMAGE_FRAMES_LOST}}},
    {"VCDU counter jumps by half its range",
     [] { return ShiftCounters(Mux(TwoFiles()), 2, (1u << 23) - 2); }, 0, 0, 0, 0, 0,
     {{"A.lrit", DAMAGE_FRAMES_LOST}}},
    {"VCDU counter steps back",
     [] { return ShiftCounters(Mux(TwoFiles()), 2, (1u << 24) - 5); }, 0, 0, 0, 0, 0,
     {{"A.lrit", DAMAGE_FRAMES_LOST}}},
    {"sequence count wraps at 2^14", [] { return Mux(TwoFiles(16380)); }, 0, 0, 0, 0, 0, {}},
    // Zero padding behind each file's packet, its last zero "packet" ending partway through
    // its header, at its sixth header byte, and at its data byte; the next unit starts a
    // packet at byte 0.
    {"zero padding",
     [] {
       return std::vector<Unit>{MakeUnit(VC, 0, 0, PaddedZone("T1.txt", 0, 3)),
                                MakeUnit(VC, 1, 0, PaddedZone("T2.txt", 1, 6)),
                                MakeUnit(VC, 2, 0, PaddedZone("T3.txt", 2, 0)),
                                MakeUnit(VC, 3, 0, PaddedZone("T4.txt", 3, 1))};
     },
     0, 0, 0, 0, 0, {}},
};

class LinkTest : public ChannelTest {
 protected:
  // The damaged files file output told of, by name.
  std::map<std::string, uint32_t> DamagedLog() const {
    std::map<std::string, uint32_t> log;
    for (const lrit::file_event& e : Events()) {
      if (e.kind != lrit::file_event_kind::damaged) continue;
      EXPECT_EQ(e.vc, VC);
      EXPECT_EQ(log.count(e.name), 0u) << e.name << " reported twice";
      log[e.name] = e.damage;
    }
    return log;
  }
};

TEST_F(LinkTest, CountsAndBlamesDamage) {
  for (const LinkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case is a run of its own: a fresh table and file output.
    Initialize();
    StartOutput(dir_.string());
    Feed(c.units());
    Close_All_Files();
    const channel_stats& s = vc_stats[VC];
    EXPECT_EQ(s.frames_lost, c.frames_lost);
    EXPECT_EQ(s.frames_duplicate, c.frames_duplicate);
    EXPECT_EQ(s.crc_failures, c.crc_failures);
    EXPECT_EQ(s.packets_lost, c.packets_lost);
    EXPECT_EQ(s.cut_short, c.cut_short);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(DamagedLog(), c.damaged);
    EXPECT_EQ(s.files_damaged, c.damaged.size());
    EXPECT_EQ(s.files_unfinished, 0u);
    EXPECT_EQ(s.files_clean + s.files_damaged, s.files_completed);
    EXPECT_TRUE(Errors().empty());
  }
}

// Padding adds nothing to the packets and writes what it always wrote: the files alone.
TEST_F(LinkTest, ZeroPaddingIsNotCountedAsPackets) {
  const Bytes t1 = PaddedZone("T1.txt", 0, 3), t2 = PaddedZone("T2.txt", 1, 6);
  Feed({MakeUnit(VC, 0, 0, t1), MakeUnit(VC, 1, 0, t2)});
  EXPECT_EQ(vc_stats[VC].packets, 2u);
  EXPECT_EQ(vc_stats[VC].files_clean, 2u);
  // Each file is its packet's data field behind the transport header, without the CRC.
  auto lrit_file = [](const Bytes& p) { return Bytes(p.begin() + 16, p.end() - 2); };
  const std::map<std::string, Bytes> expected = {{"T1.txt", lrit_file(t1)},
                                                 {"T2.txt", lrit_file(t2)}};
  EXPECT_EQ(Files(), expected);
}

TEST(Crc16, CheckValueAndAgreementWithTheBitwiseForm) {
  const std::string check = "123456789";
  EXPECT_EQ(lrit::Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x29B1);
  EXPECT_EQ(lrit::Crc16(nullptr, 0), 0xFFFF);
  EXPECT_EQ(lrit::Crc16Portable(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0x29B1);
  // Every length around the 8-byte table steps and the 16-byte folding steps, and a whole
  // packet's worth; the folding form where the processor has it, and the tables.
  std::mt19937 rng(7);
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 81u, 127u, 1000u, 8190u}) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    EXPECT_EQ(lrit::Crc16(b.data(), b.size()), lritgen::Crc16(b)) << n << " bytes";
    EXPECT_EQ(lrit::Crc16Portable(b.data(), b.size()), lritgen::Crc16(b)) << n << " bytes";
  }
}

}  // namespace
}  // namespace lrit_test
