// Frame header decoding and the packet-zone walk.
#include <random>

#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

using lritgen::IdlePacket;
using lritgen::MakeUnit;
using lritgen::RawPacket;

constexpr int VC = 5;

Bytes Fill(size_t n, uint8_t v = 0xEE) { return Bytes(n, v); }
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + from, b.begin() + from + n);
}
// An idle packet of `total` bytes, header included (so it can close a zone exactly).
Bytes IdleOfSize(size_t total) { return IdlePacket(total - 6); }

TEST(FrameHeader, DecodesChannelAndFirstHeaderPointer) {
  struct Case {
    uint8_t byte1, byte6, byte7;  // input: unit bytes 1, 6 and 7
    uint8_t vc;                   // expected vc_id
    uint32_t fhp;                 // expected first_hdr_ptr
  };
  const Case cases[] = {
      {0xFF, 0xFF, 0xFF, 63, 2047},  // spare and spacecraft bits ignored
      {0xC5, 0xF8, 0x00, 5, 0},
      {0x00, 0x03, 0x74, 0, 884},    // first value past the packet zone
      {0x3E, 0x07, 0xFE, 62, 2046},
  };
  for (const Case& c : cases) {
    std::memset(&frame, 0, sizeof frame);
    frame.vcdu_header[1] = c.byte1;
    frame.mpdu_header[0] = c.byte6;
    frame.mpdu_header[1] = c.byte7;
    mpdu_index = 99;
    Decode_VCDU();
    Decode_MPDU();
    EXPECT_EQ(vc_id, c.vc);
    EXPECT_EQ(first_hdr_ptr, c.fhp);
    EXPECT_EQ(mpdu_index, 0u);
  }
}

TEST(FrameHeader, DecodesPacketPrimaryHeader) {
  struct Case {
    uint8_t header[6];  // input: CCSDS packet primary header
    int32_t apid;       // expected
    uint8_t seq_flags;  // expected
    int32_t length;     // expected packet_length
  };
  const Case cases[] = {
      {{0x07, 0xFF, 0xC0, 0x00, 0xFF, 0xFF}, 2047, 3, 65535},
      {{0xF8, 0x64, 0x7F, 0xFF, 0x00, 0x00}, 100, 1, 0},  // version/type bits ignored
      {{0x00, 0x00, 0x80, 0x01, 0x1F, 0xFF}, 0, 2, 8191},
  };
  vc_id = 9;
  for (const Case& c : cases) {
    std::memcpy(vcid[9].buffer, c.header, 6);
    Decode_CP_PDU();
    EXPECT_EQ(vcid[9].apid, c.apid);
    EXPECT_EQ(vcid[9].seq_flags, c.seq_flags);
    EXPECT_EQ(vcid[9].packet_length, c.length);
  }
}

struct FrameSpec {
  int vc;
  uint16_t fhp;
  Bytes zone;
};

struct WalkCase {
  const char* name;
  std::vector<FrameSpec> frames;  // input, fed in order
  uint64_t packets;               // expected vc_stats[VC].packets
  uint64_t cut_short;             // expected vc_stats[VC].cut_short
  uint64_t dropped;               // expected vc_stats[VC].dropped
  uint32_t hdr_index;             // expected state of vcid[VC] after the last frame
  int32_t data_index;
};

// Packets are idle (apid 2047), so the hand-offs write no file; the channel's stats
// tell how each packet ended.
std::vector<WalkCase> WalkCases() {
  const Bytes p10 = IdlePacket(10);      // 16 bytes
  const Bytes p1000 = IdlePacket(1000);  // 878 data bytes fit behind its header in a zone
  const Bytes p1028 = IdlePacket(1028);  // lacks 150 bytes after one zone
  const Bytes p919 = IdlePacket(919);    // completes at byte 40 of the next zone
  const Bytes p978 = IdlePacket(978);    // completes at byte 99 of the next zone
  const Bytes looks_like_header = RawPacket(2047, 3, 0, Fill(4));
  std::vector<WalkCase> cases;
  cases.push_back({"whole packets from fhp 0",
                   {{VC, 0, Cat({p10, IdleOfSize(884 - 16)})}}, 2, 0, 0, 0, 0});
  cases.push_back({"header split across frames, other channels between",
                   {{VC, 881, Cat({Fill(881), Slice(p10, 0, 3)})},
                    {7, 0, IdleOfSize(884)},
                    {63, 0, IdleOfSize(884)},
                    {VC, 13, Cat({Slice(p10, 3, 13), IdleOfSize(884 - 13)})}},
                   2, 0, 0, 0, 0});
  cases.push_back({"packet_length 0",
                   {{VC, 0, Cat({RawPacket(2047, 3, 0, Bytes{1}), IdleOfSize(877)})}},
                   2, 0, 0, 0, 0});
  cases.push_back({"fhp 0 cuts the packet in progress",
                   {{VC, 0, Slice(IdlePacket(2000), 0, 884)}, {VC, 0, IdleOfSize(884)}},
                   2, 1, 0, 0, 0});
  cases.push_back({"fhp 2047 without a packet in progress takes nothing",
                   {{VC, 2047, Cat({p10, IdleOfSize(868)})}}, 0, 0, 0, 0, 0});
  cases.push_back({"fhp 2047: the packet completes, the rest is not taken",
                   {{VC, 0, Slice(p1000, 0, 884)},
                    {VC, 2047, Cat({Slice(p1000, 884, 122), looks_like_header, Fill(752)})}},
                   1, 0, 0, 0, 0});
  cases.push_back({"fhp 2047 with a packet in progress: all 884 bytes go to it",
                   {{VC, 0, Slice(IdlePacket(4000), 0, 884)}, {VC, 2047, Fill(884)}},
                   0, 0, 0, 6, 878 + 884});
  cases.push_back({"fhp 100 without a packet in progress skips bytes 0-99",
                   {{VC, 100, Cat({looks_like_header, Fill(90), IdleOfSize(784)})}},
                   1, 0, 0, 0, 0});
  cases.push_back({"fhp 100 cuts a packet lacking 150 bytes",
                   {{VC, 0, Slice(p1028, 0, 884)},
                    {VC, 100, Cat({Slice(p1028, 884, 100), IdleOfSize(784)})}},
                   2, 1, 0, 0, 0});
  cases.push_back({"fhp 100: a packet completing at byte 40 is followed by skipped bytes",
                   {{VC, 0, Slice(p919, 0, 884)},
                    {VC, 100, Cat({Slice(p919, 884, 41), looks_like_header, Fill(49),
                                   IdleOfSize(784)})}},
                   2, 0, 0, 0, 0});
  cases.push_back({"a packet completing at fhp - 1 is handed off once",
                   {{VC, 0, Slice(p978, 0, 884)},
                    {VC, 100, Cat({Slice(p978, 884, 100), IdleOfSize(784)})}},
                   2, 0, 0, 0, 0});
  cases.push_back({"fhp 884 cuts the packet after the zone's last byte",
                   {{VC, 0, Slice(IdlePacket(4000), 0, 884)}, {VC, 884, Fill(884)}},
                   1, 1, 0, 0, 0});
  cases.push_back({"cut before the sixth header byte: dropped",
                   {{VC, 881, Cat({Fill(881), Slice(p10, 0, 3)})}, {VC, 0, IdleOfSize(884)}},
                   1, 0, 1, 0, 0});
  // 8194 data bytes fill buffer exactly; 8195 do not fit and the packet is dropped,
  // but all of its bytes are counted, so none is taken for a header.
  for (size_t data : {8194u, 8195u}) {
    lritgen::Multiplexer mux;
    mux.Add(VC, IdlePacket(data));  // followed by an idle packet closing the last zone
    std::vector<FrameSpec> frames;
    for (const Unit& u : mux.DrainAll()) {
      frames.push_back({VC, static_cast<uint16_t>((u[6] & 7) << 8 | u[7]),
                        Bytes(u.begin() + 8, u.begin() + 892)});
    }
    cases.push_back({data == 8194 ? "8194 data bytes fill buffer" : "8195 data bytes: dropped",
                     frames, data == 8194 ? 2u : 1u, 0, data == 8194 ? 0u : 1u, 0, 0});
  }
  cases.push_back({"fill frame pointing at a packet changes nothing",
                   {{63, 0, Cat({p10, IdleOfSize(868)})}}, 0, 0, 0, 0, 0});
  return cases;
}

class WalkTest : public ChannelTest {};

TEST_F(WalkTest, EdgeCases) {
  for (const WalkCase& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    Initialize();
    uint32_t counter = 0;
    for (const FrameSpec& f : c.frames) {
      ASSERT_EQ(f.zone.size(), 884u);
      Feed(MakeUnit(f.vc, counter++, f.fhp, f.zone));
    }
    EXPECT_EQ(vc_stats[VC].packets, c.packets);
    EXPECT_EQ(vc_stats[VC].cut_short, c.cut_short);
    EXPECT_EQ(vc_stats[VC].dropped, c.dropped);
    EXPECT_EQ(vcid[VC].hdr_index, c.hdr_index);
    EXPECT_EQ(vcid[VC].data_index, c.data_index);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(WalkTest, OversizedPacketNeverWritesPastBuffer) {
  // The fields behind buffer would take any stray byte: after 9000 bytes of 0xAB they
  // must still hold the decoded header.
  Bytes packet = RawPacket(2047, 3, 0, Bytes(9000, 0xAB));
  for (size_t off = 0; off < 9000; off += 884) {
    Bytes zone = Slice(Cat({packet, Fill(884)}), off, 884);
    Feed(MakeUnit(VC, 0, off == 0 ? 0 : 2047, zone));
  }
  EXPECT_EQ(vcid[VC].apid, 2047);
  EXPECT_EQ(vcid[VC].seq_flags, 3);
  EXPECT_EQ(vcid[VC].packet_length, 8999);
  EXPECT_EQ(vcid[VC].buffer[CP_PDU_BUFFER_SIZE - 1], 0xAB);
}

TEST_F(WalkTest, ChannelStateSurvivesOtherChannels) {
  Bytes packet = IdlePacket(2000);
  Feed(MakeUnit(VC, 0, 0, Slice(packet, 0, 884)));
  cp_pdu before = vcid[VC];
  for (int vc : {0, 7, 62, 63}) Feed(MakeUnit(vc, 0, 0, IdleOfSize(884)));
  EXPECT_EQ(std::memcmp(&before, &vcid[VC], sizeof before), 0);
  EXPECT_EQ(vc_stats[63].frames, 1u);
  EXPECT_EQ(vc_stats[VC].frames, 1u);
}

// The walk exactly as a byte-at-a-time loop would do it, for comparison with the
// run-copying one on arbitrary streams.
struct ReferenceWalk {
  struct Channel {
    uint32_t hdr_index = 0;
    int32_t data_index = 0;
    Bytes buffer = Bytes(CP_PDU_BUFFER_SIZE);
    int32_t packet_length = 0;
    uint64_t packets = 0, cut_short = 0, dropped = 0;
  };
  Channel ch[63];

  void HandOff(Channel& c, bool complete) {
    if (c.hdr_index < 6 || c.packet_length >= CP_PDU_DATA_ROOM) {
      ++c.dropped;
    } else {
      ++c.packets;
      if (!complete) ++c.cut_short;
    }
    c.hdr_index = 0;
    c.data_index = 0;
  }

  void Frame(const Unit& u) {
    int vc = u[1] & 0x3F;
    if (vc == 63) return;
    uint32_t fhp = (u[6] & 7u) << 8 | u[7];
    Channel& c = ch[vc];
    if (fhp == 0 && c.hdr_index != 0) HandOff(c, false);
    for (uint32_t i = 0; i < 884; ++i) {
      if (c.hdr_index == 0 && i < fhp) {
        if (fhp >= 884) break;
        i = fhp;
      }
      uint8_t b = u[8 + i];
      if (c.hdr_index < 6) {
        c.buffer[c.hdr_index++] = b;
        if (c.hdr_index == 6) c.packet_length = c.buffer[4] << 8 | c.buffer[5];
      } else {
        if (c.data_index < CP_PDU_DATA_ROOM) c.buffer[6 + c.data_index] = b;
        if (++c.data_index == c.packet_length + 1) HandOff(c, true);
      }
      if (i + 1 == fhp && c.hdr_index != 0) HandOff(c, false);
    }
  }
};

TEST_F(WalkTest, RunCopyMatchesByteAtATimeWalk) {
  std::mt19937 rng(1234);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // Idle packets of every kind of length on three channels, then damage: lost units,
  // wrong first header pointers, random bytes. Whatever Process_CP_PDU makes of the
  // damaged packets (files in the scratch directory), it never touches the walk's fields.
  lritgen::Multiplexer mux(7);
  for (int i = 0; i < 400; ++i) {
    uint32_t kind = pick(0, 9);
    size_t len = kind < 3 ? pick(1, 20) : kind < 8 ? pick(21, 3000) : pick(8180, 9000);
    mux.Add(static_cast<int>(pick(0, 2)) * 20, IdlePacket(len));
  }
  std::vector<Unit> units = mux.DrainAll();
  ReferenceWalk ref;
  for (Unit u : units) {
    uint32_t damage = pick(0, 19);
    if (damage == 0) continue;  // lost unit
    if (damage == 1) {
      uint16_t fhp = static_cast<uint16_t>(pick(0, 2047));
      u[6] = static_cast<uint8_t>(fhp >> 8);
      u[7] = static_cast<uint8_t>(fhp);
    }
    if (damage == 2) {
      for (int k = 0; k < 8; ++k) u[8 + pick(0, 883)] = static_cast<uint8_t>(pick(0, 255));
    }
    if (damage == 3) {
      for (size_t k = 8; k < 892; ++k) u[k] = static_cast<uint8_t>(pick(0, 255));
    }
    ref.Frame(u);
    Feed(u);
    for (int vc : {0, 20, 40}) {
      const auto& m = ref.ch[vc];
      const cp_pdu& r = vcid[vc];
      ASSERT_EQ(r.hdr_index, m.hdr_index);
      ASSERT_EQ(r.data_index, m.data_index);
      ASSERT_EQ(vc_stats[vc].packets, m.packets);
      ASSERT_EQ(vc_stats[vc].cut_short, m.cut_short);
      ASSERT_EQ(vc_stats[vc].dropped, m.dropped);
      size_t stored = 6 + std::min<size_t>(r.data_index, CP_PDU_DATA_ROOM);
      ASSERT_EQ(std::memcmp(r.buffer, m.buffer.data(), r.hdr_index < 6 ? r.hdr_index : stored),
                0);
    }
  }
  EXPECT_GT(vc_stats[0].cut_short + vc_stats[20].cut_short + vc_stats[40].cut_short, 0u);
  EXPECT_GT(vc_stats[0].dropped + vc_stats[20].dropped + vc_stats[40].dropped, 0u);
}

}  // namespace
}  // namespace lrit_test
