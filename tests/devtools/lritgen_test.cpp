// The generator the other tests build their cases with.
#include <gtest/gtest.h>

#include <string_view>

#include "devtools/lritgen/lritgen.h"

namespace {

using namespace lritgen;

TEST(Generator, CrcIsCcittFalse) {
  std::string_view check = "123456789";  // the CRC catalogue's check input
  EXPECT_EQ(Crc16({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0x29B1);
  Bytes p = SourcePacket(5, kUnsegmented, 9, Bytes{1, 2, 3});
  EXPECT_EQ(p, (Bytes{0x00, 0x05, 0xC0, 0x09, 0x00, 0x04, 1, 2, 3, 0xAD, 0xAD}));
  EXPECT_EQ(Crc16(Bytes{1, 2, 3}), 0xADAD);
}

TEST(Generator, PacketizeSetsFlagsCountsAndTransportHeader) {
  Bytes file = LritFile(0, {Annotation("x")}, Bytes(35, 7));  // 20 + 35 bytes
  uint16_t seq = 0x3FFE;
  auto packets = PacketizeFile(file, 300, seq, 0x1234, 20);
  ASSERT_EQ(packets.size(), 4u);  // 10 + 10 | 20 | 20 | 5 file bytes
  const uint8_t flags[] = {kFirst, kContinuation, kContinuation, kLast};
  const uint16_t counts[] = {0x3FFE, 0x3FFF, 0, 1};
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ((packets[i][0] & 7) << 8 | packets[i][1], 300);
    EXPECT_EQ(packets[i][2] >> 6, flags[i]);
    EXPECT_EQ((packets[i][2] & 0x3F) << 8 | packets[i][3], counts[i]);
    EXPECT_EQ(size_t(packets[i][4] << 8 | packets[i][5]) + 1, packets[i].size() - 6);
  }
  EXPECT_EQ(seq, 2);
  // Transport header: file counter, file length in bits.
  EXPECT_EQ(Bytes(packets[0].begin() + 6, packets[0].begin() + 16),
            (Bytes{0x12, 0x34, 0, 0, 0, 0, 0, 0, 0x01, 0xB8}));
}

TEST(Generator, MultiplexerPointersCountersAndFill) {
  Multiplexer mux(2);
  mux.Add(4, IdlePacket(1000));  // 1006 bytes: header at 0, next at 122 of unit 2
  mux.Add(4, IdlePacket(10));
  mux.Add(9, IdlePacket(2000));  // 2006 bytes: the closing idle packet at 238 of unit 3
  std::vector<Unit> units = mux.DrainAll();
  struct Expect {
    int vc;
    uint32_t counter;
    uint16_t fhp;
  };
  // Channels take turns; a fill unit follows every second data unit; the last zone of
  // each channel is closed with an idle packet.
  const Expect expect[] = {{4, 0, 0}, {9, 0, 0}, {63, 0, 2047}, {4, 1, 122},
                           {9, 1, 2047}, {63, 1, 2047}, {9, 2, 238}};
  ASSERT_EQ(units.size(), std::size(expect));
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(units[i][0] >> 6, 1);  // version 01
    EXPECT_EQ(units[i][1] & 0x3F, expect[i].vc);
    EXPECT_EQ(uint32_t(units[i][2] << 16 | units[i][3] << 8 | units[i][4]), expect[i].counter);
    EXPECT_EQ((units[i][6] & 7) << 8 | units[i][7], expect[i].fhp);
  }
}

}  // namespace
