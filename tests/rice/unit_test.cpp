// Unit tests of the packet decompressor base, the Rice decoder's set-up, its bit-stream
// decoding (hand-made streams) and its sample output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "rice/RiceDecompression.h"
#include "tests/support/rice_test_data.h"

namespace {

using rice_test::BitWriter;
using rice_test::kFlagMsbFirst;
using rice_test::kFlagPreprocess;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------
// Packet decompressor base

// A decompressor whose packet result and output size are set by the test.
class FakeDecompression : public CPacketDecompression {
 public:
  FakeDecompression(int32_t capacity, int32_t produce, bool result)
      : CPacketDecompression(capacity), produce_(produce), result_(result) {}
  bool DecompressPacket(const uint8_t*, int32_t) override {
    SetSize(produce_);
    return result_;
  }
  void Publish(int32_t size) { SetSize(size); }

 private:
  int32_t produce_;
  bool result_;
};

TEST(PacketDecompression, NewObjectIsEmpty) {
  FakeDecompression d(2048, 0, true);
  EXPECT_EQ(d.Size(), 0);
  EXPECT_EQ(d.TotalIn(), 0);
  EXPECT_EQ(d.TotalOut(), 0);
  EXPECT_EQ(d.Capacity(), 2048);
  EXPECT_NE(d.Ptr(), nullptr);
}

TEST(PacketDecompression, SetSizeClampsToCapacity) {
  struct Row {
    int32_t size;      // input
    int32_t expected;  // expected Size
  };
  const Row rows[] = {{-5, 0}, {2049, 2048}, {2048, 2048}, {0, 0}, {100, 100},
                      {std::numeric_limits<int32_t>::min(), 0},
                      {std::numeric_limits<int32_t>::max(), 2048}};
  for (const Row& row : rows) {
    FakeDecompression d(2048, 0, true);
    d.Publish(row.size);
    EXPECT_EQ(d.Size(), row.expected) << row.size;
  }
}

TEST(PacketDecompression, TotalsCountOnlySuccessfulPackets) {
  struct Row {
    int32_t produce;   // input: bytes the override produces
    bool result;       // input: its result
    int32_t length;    // input: packet length
    int32_t size;      // expected Size
    int32_t totalIn;   // expected TotalIn
    int32_t totalOut;  // expected TotalOut
  };
  const Row rows[] = {
      {3000, true, 700, 2048, 700, 2048},
      {2048, true, 1200, 2048, 1200, 2048},
      {100, false, 1200, 100, 0, 0},
  };
  const uint8_t input[1] = {0};
  for (const Row& row : rows) {
    FakeDecompression d(2048, row.produce, row.result);
    CPacketDecompression& base = d;  // the way file output uses it
    EXPECT_EQ(base.Decompress(input, row.length), row.result);
    EXPECT_EQ(base.Size(), row.size);
    EXPECT_EQ(base.TotalIn(), row.totalIn);
    EXPECT_EQ(base.TotalOut(), row.totalOut);
  }
}

TEST(PacketDecompression, DestroyedThroughBasePointer) {
  std::unique_ptr<CPacketDecompression> d =
      std::make_unique<CRiceDecompression>(0, 8, 16, 100, 1);
  EXPECT_EQ(d->Capacity(), 100);
  d.reset();  // the sanitizer build reports a leaked buffer
}

// ---------------------------------------------------------------------------------------
// Rice decoder set-up

class RiceProbe : public CRiceDecompression {
 public:
  using CRiceDecompression::CRiceDecompression;
  using CRiceDecompression::m_blocksPerLine;
  using CRiceDecompression::m_bytesPerSample;
  using CRiceDecompression::m_leadingZeros;
  using CRiceDecompression::m_maxSample;
  using CRiceDecompression::m_msbFirst;
  using CRiceDecompression::m_nnPreprocess;
  using CRiceDecompression::m_noCompressionId;
  using CRiceDecompression::m_secondExtA;
  using CRiceDecompression::m_secondExtB;
  using CRiceDecompression::WriteSamples;
};

TEST(RiceSetup, FlagsWordBits4And5) {
  struct Row {
    int32_t flags;     // input
    bool msbFirst;     // expected
    int32_t preprocess;  // expected
  };
  const Row rows[] = {{48, true, 1}, {16, true, 0}, {32, false, 1}, {~48, false, 0},
                      {177, true, 1}, {0, false, 0}};
  for (const Row& row : rows) {
    RiceProbe r(row.flags, 8, 16, 100, 1);
    EXPECT_EQ(r.m_msbFirst, row.msbFirst) << row.flags;
    EXPECT_EQ(r.m_nnPreprocess, row.preprocess) << row.flags;
  }
}

TEST(RiceSetup, SampleWidthDerivedValues) {
  struct Row {
    int32_t n;             // input: bits per pixel
    int32_t bytes;         // expected bytes per sample
    int32_t noCompression; // expected all-ones identifier
    uint32_t maxSample;    // expected
  };
  const Row rows[] = {{8, 1, 7, 255},      {9, 2, 15, 511},         {16, 2, 15, 65535},
                      {17, 4, 31, 131071}, {32, 4, 31, 4294967295u}, {0, 1, 7, 0},
                      {1, 1, 7, 1},        {31, 4, 31, 0x7FFFFFFF},  {40, 4, 31, 4294967295u}};
  for (const Row& row : rows) {
    RiceProbe r(0, row.n, 16, 100, 1);
    EXPECT_EQ(r.m_bytesPerSample, row.bytes) << row.n;
    EXPECT_EQ(r.m_noCompressionId, row.noCompression) << row.n;
    EXPECT_EQ(r.m_maxSample, row.maxSample) << row.n;
  }
}

// Capacity counts stored bytes (1, 2 or 4 per sample); parameters that cannot be
// decoded, or that ask for more than MAX_CAPACITY, get none.
TEST(RiceSetup, CapacityInStoredBytes) {
  struct Row {
    int32_t n, pixels, lines;  // input
    int32_t capacity;          // expected
  };
  const Row rows[] = {
      {8, 100, 1, 100},
      {10, 100, 1, 200},  // every 10-bit sample whole, in 2 bytes
      {1, 100, 1, 100},
      {12, 5, 3, 30},
      {16, 2048, 8, 32768},
      {32, 5424, 1, 21696},
      {24, 10, 2, 80},
      {8, 0, 1, 0},
      {8, 100, 0, 0},
      {0, 100, 1, 0},
      {33, 100, 1, 0},
      {-8, 100, 1, 0},
      {8, -100, 1, 0},
      {8, 100, -1, 0},
      {32, 65536, 16, CRiceDecompression::MAX_CAPACITY},
      {32, 65536, 17, 0},
      {32, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0},
      {8, 1 << 16, 1 << 16, 0},  // product 2^32: no wrap-around to a small capacity
  };
  for (const Row& row : rows) {
    CRiceDecompression r(0, row.n, 16, row.pixels, row.lines);
    EXPECT_EQ(r.Capacity(), row.capacity) << row.n << " " << row.pixels << " " << row.lines;
  }
}

TEST(RiceSetup, BlocksPerLine) {
  struct Row {
    int32_t pixels, j;  // input
    int32_t blocks;     // expected
  };
  const Row rows[] = {{100, 16, 7}, {96, 16, 6}, {0, 16, 0}, {5424, 32, 170},
                      {100, 0, 0},  {100, -16, 0}};
  for (const Row& row : rows) {
    RiceProbe r(0, 8, row.j, row.pixels, 1);
    EXPECT_EQ(r.m_blocksPerLine, row.blocks) << row.pixels << " " << row.j;
  }
}

TEST(RiceSetup, Tables) {
  RiceProbe r(0, 8, 16, 100, 1);
  const int zeros[][2] = {{0, 8}, {1, 7}, {2, 6}, {3, 6}, {127, 1}, {128, 0}, {255, 0}, {64, 1}};
  for (const auto& z : zeros) {
    EXPECT_EQ(r.m_leadingZeros[z[0]], z[1]) << z[0];
  }
  const int pairs[][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {28, 7, 0}, {35, 0, 7}, {4, 1, 1}};
  for (const auto& p : pairs) {
    EXPECT_EQ(r.m_secondExtA[p[0]], p[1]) << p[0];
    EXPECT_EQ(r.m_secondExtB[p[0]], p[2]) << p[0];
  }
  int seen[8][8] = {};
  for (int i = 0; i < 36; ++i) {
    ASSERT_LE(r.m_secondExtA[i] + r.m_secondExtB[i], 7);
    ++seen[r.m_secondExtA[i]][r.m_secondExtB[i]];
  }
  for (int a = 0; a <= 7; ++a) {
    for (int b = 0; b <= 7 - a; ++b) {
      EXPECT_EQ(seen[a][b], 1) << a << "," << b;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Sample output

Bytes Write(int32_t flags, int n, int pixels, int lines, const std::vector<uint32_t>& values) {
  RiceProbe r(flags, n, 8, pixels, lines);
  Bytes out(4 * values.size() + 16, 0xEE);
  const int32_t stored = r.WriteSamples(values.data(), out.data());
  EXPECT_GE(stored, 0);
  // Nothing beyond the stored bytes is touched.
  for (size_t i = static_cast<size_t>(std::max(stored, 0)); i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xEE) << i;
  }
  out.resize(static_cast<size_t>(std::max(stored, 0)));
  return out;
}

TEST(RiceSampleOutput, StoredFormWithoutPredictor) {
  struct Row {
    int32_t flags;                 // input
    int n;                         // input
    std::vector<uint32_t> values;  // input (one line of that many pixels)
    Bytes expected;                // expected stored bytes
  };
  const Row rows[] = {
      {0, 8, {4660, 255, 256}, {52, 255, 0}},
      {kFlagMsbFirst, 8, {4660, 255, 256}, {52, 255, 0}},
      {kFlagMsbFirst, 16, {258}, {1, 2}},
      {0, 16, {258}, {2, 1}},
      {kFlagMsbFirst, 12, {0x1ABC}, {0x1A, 0xBC}},  // bits above the width are kept as stored
      {kFlagMsbFirst, 32, {0x01020304}, {1, 2, 3, 4}},
      {0, 32, {0x01020304}, {4, 3, 2, 1}},
      {kFlagMsbFirst, 24, {0x01020304}, {1, 2, 3, 4}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Write(row.flags, row.n, static_cast<int>(row.values.size()), 1, row.values),
              row.expected)
        << row.flags << " " << row.n;
  }
}

TEST(RiceSampleOutput, InverseOfPredictionMapping) {
  struct Row {
    int n;                           // input
    std::vector<uint32_t> values;    // input: reference sample, then residuals
    std::vector<uint32_t> expected;  // expected samples (before storing)
  };
  const Row rows[] = {
      {8, {100, 0, 1, 2, 3, 4}, {100, 100, 99, 100, 98, 100}},
      {8, {3, 6}, {3, 6}},  // lower edge: residuals at or past twice the prediction
      {8, {3, 10}, {3, 10}},
      {8, {3, 5}, {3, 0}},
      {8, {250, 11}, {250, 244}},  // upper edge
      {8, {250, 10}, {250, 255}},
      {8, {250, 9}, {250, 245}},
      {8, {250, 600, 2}, {250, 600, 253}},  // out of range; predicts from 600 next
      // 32 bits: twice the prediction needs 33 bits.
      {32, {2147483653u, 4294967295u}, {2147483653u, 0}},
      {32, {4294967294u, 3}, {4294967294u, 4294967292u}},
      {32, {2147483648u, 4294967294u}, {2147483648u, 4294967295u}},
      {32, {0, 4294967295u}, {0, 4294967295u}},
      {31, {0x7FFFFFFF, 1}, {0x7FFFFFFF, 0x7FFFFFFE}},
      {31, {0x40000000, 0x7FFFFFFF}, {0x40000000, 0}},
  };
  for (const Row& row : rows) {
    const int32_t flags = kFlagPreprocess | kFlagMsbFirst;
    const Bytes got = Write(flags, row.n, static_cast<int>(row.values.size()), 1, row.values);
    EXPECT_EQ(got, rice_test::StoreSamples(row.expected, row.n, true)) << row.values[1];
  }
  // The 600 of the out-of-range row is stored as its low byte.
  EXPECT_EQ(Write(kFlagPreprocess, 8, 3, 1, {250, 600, 2}), (Bytes{250, 88, 253}));
  // A reference sample of 512 in 10 bits, most significant byte first.
  EXPECT_EQ(Write(kFlagPreprocess | kFlagMsbFirst, 10, 1, 1, {512}), (Bytes{2, 0}));
  // A residual of 2^31 or more as the last sample of a group of sixteen, where nothing
  // after it in the group could show that the mapping left its range.
  for (const uint32_t huge : {0x80000004u, 0x00010004u, 0x00008004u}) {
    std::vector<uint32_t> values(17, 0);
    values[0] = 100;
    values[16] = huge;
    Bytes expected(17, 100);
    expected[16] = 4;
    EXPECT_EQ(Write(kFlagPreprocess, 8, 17, 1, values), expected) << huge;
  }
}

// The mapping is summed sixteen samples at a time where no edge is near; lines that
// touch the edges, leave the range and come back must give the one-at-a-time result.
TEST(RiceSampleOutput, InverseMappingOnLongLinesMatchesOneAtATime) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 7, 8, 9, 12, 13, 14, 16, 17, 31, 32}) {
    const int64_t maxSample = n == 32 ? 0xFFFFFFFFll : (1ll << n) - 1;
    for (int trial = 0; trial < 40; ++trial) {
      const int pixels = 1 + static_cast<int>(rng() % 120);
      std::vector<uint32_t> values(static_cast<size_t>(pixels));
      values[0] = static_cast<uint32_t>(rng() % (maxSample + 1));
      for (int i = 1; i < pixels; ++i) {
        const uint32_t pick = rng() % 100;
        if (pick < 70) {
          values[i] = rng() % 5;  // small steps, mostly away from the edges
        } else if (pick < 80) {
          values[i] = 0;  // flat, also while resting on an edge
        } else if (pick < 83) {
          // Residuals about the widths of 16-bit lanes, signed and unsigned.
          values[i] = (rng() % 2 ? 32768u : 65536u) - 4 + rng() % 8;
        } else if (pick < 95) {
          values[i] = static_cast<uint32_t>(rng() % (maxSample + 1));  // any residual
        } else {
          values[i] = static_cast<uint32_t>(rng());  // past the largest sample
        }
      }
      // One sample at a time, by the four tests in order, in exact arithmetic.
      std::vector<uint32_t> expected(values.size());
      int64_t x = values[0];
      expected[0] = values[0];
      for (size_t i = 1; i < values.size(); ++i) {
        const int64_t delta = values[i];
        if (delta >= 2 * x) {
          x = delta;
        } else if (delta > 2 * (maxSample - x)) {
          x = maxSample - delta;
        } else if (delta % 2 == 1) {
          x = x - (delta + 1) / 2;
        } else {
          x = x + delta / 2;
        }
        expected[i] = static_cast<uint32_t>(x);
      }
      for (int32_t flags : {kFlagPreprocess, kFlagPreprocess | kFlagMsbFirst}) {
        ASSERT_EQ(Write(flags, n, pixels, 1, values),
                  rice_test::StoreSamples(expected, n, (flags & kFlagMsbFirst) != 0))
            << "n=" << n << " trial=" << trial;
      }
    }
  }
}

TEST(RiceSampleOutput, CountOfALine) {
  struct Row {
    int32_t flags;   // input
    int pixels;      // input
    int lines;       // input
    size_t stored;   // expected bytes stored
  };
  const Row rows[] = {
      {kFlagPreprocess, 3, 1, 3},  // an odd count
      {kFlagPreprocess, 1, 1, 1},  // only the reference sample
      {kFlagPreprocess, 5, 0, 0},  // no capacity: nothing
      {0, 5, 0, 0},
      {0, 5, 1, 5},
  };
  const std::vector<uint32_t> values = {7, 2, 2, 2, 2, 2, 2, 2};  // tail beyond the line
  for (const Row& row : rows) {
    const Bytes got = Write(row.flags, 8, row.pixels, row.lines, values);
    EXPECT_EQ(got.size(), row.stored) << row.pixels << " " << row.lines;
  }
}

// ---------------------------------------------------------------------------------------
// Packet decoding

struct Decoded {
  bool ok;
  Bytes out;
};

Decoded Decode(int32_t flags, int n, int j, int pixels, int lines, const Bytes& in) {
  CRiceDecompression r(flags, n, j, pixels, lines);
  const bool ok = r.Decompress(in.data(), static_cast<int32_t>(in.size()));
  return {ok, Bytes(r.Ptr(), r.Ptr() + r.Size())};
}

Bytes Repeat(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A block coded as fundamental sequence, identifier 1 in `idBits` bits.
void FsBlock(BitWriter& w, const std::vector<uint32_t>& entries, int idBits = 3) {
  w.Put(1, idBits);
  for (uint32_t e : entries) w.Fs(e);
}

TEST(RiceDecode, EmptyInputGivesNoOutput) {
  CRiceDecompression r(0, 8, 8, 16, 1);
  EXPECT_TRUE(r.Decompress(nullptr, 0));
  EXPECT_EQ(r.Size(), 0);
  EXPECT_TRUE(r.Decompress(nullptr, -3));  // a negative length is an empty packet
  EXPECT_EQ(r.Size(), 0);
}

TEST(RiceDecode, ZeroBlockRunOfWholeLine) {
  // 000 0 01: zero block, codeword 1, a run of 2 blocks in a line of 2.
  const Decoded d = Decode(0, 8, 8, 16, 1, {4});
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, Repeat(16, 0));
}

TEST(RiceDecode, FailedPacketIsCapacityZeroBytes) {
  // Line 1 decodes to nonzero samples; line 2 has a run of 3 blocks in a line of 2. The
  // whole packet, line 1 included, becomes zero bytes.
  BitWriter w;
  FsBlock(w, {1, 2, 3, 4, 5, 6, 7, 1});
  FsBlock(w, {1, 1, 1, 1, 1, 1, 1, 1});
  w.Put(0, 3).Put(0, 1).Fs(2);
  CRiceDecompression r(0, 8, 8, 16, 2);
  EXPECT_FALSE(r.Decompress(w.Bytes().data(), static_cast<int32_t>(w.Bytes().size())));
  ASSERT_EQ(r.Size(), 32);
  EXPECT_EQ(Bytes(r.Ptr(), r.Ptr() + r.Size()), Repeat(32, 0));
  EXPECT_EQ(r.TotalIn(), 0);
  EXPECT_EQ(r.TotalOut(), 0);
  // The single byte 2 (000 0 001): a run of 3 blocks as well.
  EXPECT_EQ(Decode(0, 8, 8, 16, 1, {2}).ok, false);
}

// Decoding into the caller's memory gives what the decoder's own buffer gets, the zeros
// of a failed packet included, and leaves that memory to the caller (the sanitizer build
// catches an object that frees it).
TEST(RiceDecode, IntoTheCallersBuffer) {
  BitWriter good, bad;
  for (BitWriter* w : {&good, &bad}) {
    FsBlock(*w, {1, 2, 3, 4, 5, 6, 7, 1});
    FsBlock(*w, {1, 1, 1, 1, 1, 1, 1, 1});
  }
  bad.Put(0, 3).Put(0, 1).Fs(2);  // a run of 3 blocks in a line of 2
  for (const Bytes& in : {good.Bytes(), bad.Bytes()}) {
    const Decoded own = Decode(0, 8, 8, 16, 2, in);
    Bytes memory(4 * CRiceDecompression::CapacityFor(8, 16, 2), 0xAB);
    {
      CRiceDecompression lent(0, 8, 8, 16, 2, memory.data());
      EXPECT_EQ(lent.Ptr(), memory.data());
      EXPECT_EQ(lent.Decompress(in.data(), static_cast<int32_t>(in.size())), own.ok);
      EXPECT_EQ(Bytes(lent.Ptr(), lent.Ptr() + lent.Size()), own.out);
    }
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<long>(own.out.size())), own.out);
  }
}

// Codeword m of a zero block: 0..3 -> m + 1 blocks, 4 -> rest of segment, 5+ -> m.
TEST(RiceDecode, ZeroBlockRunLengths) {
  struct Row {
    uint32_t codeword;  // input: zero-block codeword at block 2 of a line of 8 blocks
    int run;            // expected blocks of zeros; -1: the packet fails
  };
  const Row rows[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 5}, {6, 6},
                      {7, 7}, {4, 7}, {8, -1}, {100, -1}, {70000, -1}};
  for (const Row& row : rows) {
    BitWriter w;
    FsBlock(w, {1, 1, 1, 1, 1, 1, 1, 1});
    w.Put(0, 3).Put(0, 1).Fs(row.codeword);
    for (int b = 1 + (row.run > 0 ? row.run : 0); b < 8; ++b) {
      FsBlock(w, {2, 2, 2, 2, 2, 2, 2, 2});
    }
    const Decoded d = Decode(0, 8, 8, 64, 1, w.Bytes());
    if (row.run < 0) {
      EXPECT_FALSE(d.ok) << row.codeword;
      EXPECT_EQ(d.out, Repeat(64, 0));
      continue;
    }
    Bytes expected = Repeat(8, 1);
    expected = Concat(expected, Repeat(8 * row.run, 0));
    expected = Concat(expected, Repeat(64 - expected.size(), 2));
    EXPECT_TRUE(d.ok) << row.codeword;
    EXPECT_EQ(d.out, expected) << row.codeword;
  }
}

// The remainder of segment runs to the end of the 64-block segment that holds the
// current block, or to the end of the line if that comes first.
TEST(RiceDecode, RemainderOfSegment) {
  struct Row {
    int blocks;  // input: blocks in the line
    int at;      // input: block holding the code
    int run;     // expected blocks covered
  };
  const Row rows[] = {{125, 1, 64}, {125, 10, 55}, {125, 66, 60}, {125, 70, 56},
                      {7, 1, 7},    {125, 64, 1},  {125, 65, 61}, {200, 129, 64}};
  for (const Row& row : rows) {
    BitWriter w;
    for (int b = 1; b < row.at; ++b) FsBlock(w, {1, 1, 1, 1, 1, 1, 1, 1});
    w.Put(0, 3).Put(0, 1).Fs(4);
    for (int b = row.at + row.run; b <= row.blocks; ++b) FsBlock(w, {3, 3, 3, 3, 3, 3, 3, 3});
    Bytes expected = Repeat(8 * (row.at - 1), 1);
    expected = Concat(expected, Repeat(8 * row.run, 0));
    expected = Concat(expected, Repeat(8 * row.blocks - expected.size(), 3));
    const Decoded d = Decode(0, 8, 8, 8 * row.blocks, 1, w.Bytes());
    EXPECT_TRUE(d.ok) << row.blocks << " " << row.at;
    EXPECT_EQ(d.out, expected) << row.blocks << " " << row.at;
  }
}

TEST(RiceDecode, ZeroRunInFirstBlockKeepsReferenceSample) {
  BitWriter w;
  w.Put(0, 3).Put(0, 1).Put(77, 8).Fs(1);  // reference 77, run of 2 blocks
  const Decoded d = Decode(kFlagPreprocess, 8, 8, 16, 1, w.Bytes());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, Repeat(16, 77));
}

// Codes above 35 stand for pairs summing to more than 7; encoders do use them when the
// second extension is still the shortest option for a block.
TEST(RiceDecode, SecondExtension) {
  struct Row {
    std::vector<uint32_t> codes;  // input: second-extension codes of one block, J = 8
    Bytes expected;               // expected entries
  };
  const Row rows[] = {
      {{35, 2, 0, 34}, {0, 7, 0, 1, 0, 0, 1, 6}},
      {{36, 2, 0, 34}, {8, 0, 0, 1, 0, 0, 1, 6}},
      {{1000, 28, 4, 9}, {34, 10, 7, 0, 1, 1, 0, 3}},
      {{44, 45, 32895, 0}, {0, 8, 9, 0, 0, 255, 0, 0}},
  };
  for (const Row& row : rows) {
    BitWriter w;
    w.Put(0, 3).Put(1, 1);
    for (uint32_t c : row.codes) w.Fs(c);
    const Decoded d = Decode(0, 8, 8, 8, 1, w.Bytes());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out, row.expected);
  }
}

TEST(RiceDecode, SecondExtensionInFirstBlockWithReference) {
  struct Row {
    std::vector<uint32_t> codes;  // input: codes after reference sample 200, J = 8
    Bytes expected;               // expected samples (residuals mapped back)
  };
  const Row rows[] = {
      // Entries 200, 0, 0, 1, 0, 2, 2, 0: the first code gives only entry 1.
      {{1, 2, 5, 3}, {200, 200, 200, 199, 199, 200, 201, 201}},
      // Entries 200, 8, ...: code 44 is the pair (0, 8).
      {{44, 0, 0, 0}, {200, 204, 204, 204, 204, 204, 204, 204}},
      // Entries 200, 0, 0, 1, 15, 47, 2, 0: a code of 2000 bits, past the byte-table
      // listing of codeword ends.
      {{1, 2, 2000, 3}, {200, 200, 200, 199, 191, 167, 168, 168}},
  };
  for (const Row& row : rows) {
    BitWriter w;
    w.Put(0, 3).Put(1, 1).Put(200, 8);
    for (uint32_t c : row.codes) w.Fs(c);
    const Decoded d = Decode(kFlagPreprocess, 8, 8, 8, 1, w.Bytes());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out, row.expected);
  }
}

TEST(RiceDecode, SplitSample) {
  BitWriter w;
  w.Put(4, 3);  // k = 3
  for (uint32_t h : {2, 0, 1, 0, 0, 3, 0, 0}) w.Fs(h);
  for (uint32_t l : {5, 3, 0, 7, 1, 2, 4, 6}) w.Put(l, 3);
  const Decoded d = Decode(0, 8, 8, 8, 1, w.Bytes());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, (Bytes{21, 3, 8, 7, 1, 26, 4, 6}));
}

// Every k of every identifier width, in whole blocks of every size and in the first
// block of a line (J - 1 entries): the batched paths must read exactly what the
// one-field-at-a-time rule reads.
TEST(RiceDecode, SplitSampleEveryK) {
  std::mt19937 rng(7);
  const int widths[] = {8, 16, 32};
  for (int n : widths) {
    const int idBits = n > 16 ? 5 : n > 8 ? 4 : 3;
    const int maxK = (1 << idBits) - 3;
    for (int k = 1; k <= maxK; ++k) {
      for (int j : {2, 8, 16, 24, 64}) {
        for (bool reference : {false, true}) {
          const int pixels = 3 * j;
          BitWriter w;
          std::vector<uint32_t> entries;
          for (int b = 0; b < 3; ++b) {
            w.Put(static_cast<uint64_t>(k + 1), idBits);
            int count = j;
            if (reference && b == 0) {
              w.Put(0, n);  // reference sample 0
              entries.push_back(0);
              count = j - 1;
            }
            std::vector<uint32_t> high(count), low(count);
            for (int i = 0; i < count; ++i) {
              high[i] = rng() % 4;
              low[i] = static_cast<uint32_t>(rng() & ((1ull << k) - 1));
              w.Fs(high[i]);
            }
            for (int i = 0; i < count; ++i) {
              w.Put(low[i], k);
              const uint64_t entry = (static_cast<uint64_t>(high[i]) << k) | low[i];
              entries.push_back(static_cast<uint32_t>(entry));
            }
          }
          const int32_t flags = reference ? kFlagPreprocess : 0;
          const Decoded d = Decode(flags | kFlagMsbFirst, n, j, pixels, 1, w.Bytes());
          ASSERT_TRUE(d.ok) << n << " " << k << " " << j;
          if (!reference) {
            ASSERT_EQ(d.out, rice_test::StoreSamples(entries, n, true))
                << n << " " << k << " " << j;
          } else {
            ASSERT_EQ(d.out.size(), entries.size() * rice_test::BytesPerSample(n));
          }
        }
      }
    }
  }
}

// Option identifiers are 3, 4 or 5 bits; the all-ones identifier stores n-bit samples
// whole, most significant bit first.
TEST(RiceDecode, IdentifierWidthsAndUncompressedSamples) {
  struct Row {
    int n;       // input: bits per sample
    int idBits;  // expected identifier width
  };
  const Row rows[] = {{1, 3}, {2, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5},
                      {20, 5}, {24, 5}, {31, 5}, {32, 5}};
  std::mt19937 rng(3);
  for (const Row& row : rows) {
    const uint64_t mask = row.n == 32 ? 0xFFFFFFFFull : (1ull << row.n) - 1;
    std::vector<uint32_t> samples;
    BitWriter w;
    w.Put((1u << row.idBits) - 1, row.idBits);
    for (int i = 0; i < 8; ++i) {
      uint32_t s = static_cast<uint32_t>(rng() & mask);
      if (i == 0) s = static_cast<uint32_t>(mask);  // top bit set
      samples.push_back(s);
      w.Put(s, row.n);
    }
    const Decoded d = Decode(kFlagMsbFirst, row.n, 8, 8, 1, w.Bytes());
    EXPECT_TRUE(d.ok) << row.n;
    EXPECT_EQ(d.out, rice_test::StoreSamples(samples, row.n, true)) << row.n;
  }
}

TEST(RiceDecode, LinesAreNotAligned) {
  // Three lines of 11, 12 and 13 bits follow each other bit for bit.
  BitWriter w;
  FsBlock(w, {0, 0, 0, 0, 0, 0, 0, 0});  // 11 bits
  FsBlock(w, {1, 0, 0, 0, 0, 0, 0, 0});  // 12 bits
  FsBlock(w, {0, 0, 0, 0, 0, 0, 0, 2});  // 13 bits
  const Decoded d = Decode(0, 8, 8, 8, 3, w.Bytes());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 2}));
}

// The packet ends at a line start when every input word has been loaded into the 32-bit
// window and every unread bit is zero; zero fill beyond that starts another line,
// which here runs past the input and fails the packet.
TEST(RiceDecode, ZeroFillAfterLastLine) {
  struct Row {
    int lineBits;  // input: length of the last line in bits
    int zeros;     // input: zero bytes after the byte in which it ends
    bool ends;     // expected: the packet ends after that line
  };
  const Row rows[] = {
      {16, 0, true}, {16, 1, true}, {16, 2, true}, {16, 3, true}, {16, 4, true}, {16, 5, false},
      {21, 0, true}, {21, 2, true}, {21, 3, true}, {21, 4, false},
      {28, 0, true}, {28, 2, true}, {28, 3, false}, {28, 4, false},
      {19, 5, false}, {19, 9, false},
  };
  for (const Row& row : rows) {
    // A fundamental-sequence block of 8 entries: 3 + sum(v + 1) bits.
    std::vector<uint32_t> entries(8, 0);
    entries[7] = static_cast<uint32_t>(row.lineBits - 11);
    BitWriter w;
    FsBlock(w, entries);
    ASSERT_EQ(w.BitCount(), static_cast<size_t>(row.lineBits));
    const Bytes in = Concat(w.Bytes(), Repeat(static_cast<size_t>(row.zeros), 0));
    const Decoded d = Decode(0, 8, 8, 8, 1, in);
    EXPECT_EQ(d.ok, row.ends) << row.lineBits << " " << row.zeros;
    Bytes expected(8, 0);
    expected[7] = static_cast<uint8_t>(entries[7]);
    EXPECT_EQ(d.out, row.ends ? expected : Repeat(8, 0)) << row.lineBits << " " << row.zeros;
  }
}

TEST(RiceDecode, LinesBeyondThePacketsLineCount) {
  BitWriter w;
  FsBlock(w, {1, 1, 1, 1, 1, 1, 1, 1});
  FsBlock(w, {2, 2, 2, 2, 2, 2, 2, 2});
  FsBlock(w, {3, 3, 3, 3, 3, 3, 3, 3});
  // More lines than announced: decoded, but only Capacity bytes are published.
  Decoded d = Decode(0, 8, 8, 8, 1, w.Bytes());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, Repeat(8, 1));
  // Fewer lines than announced: a smaller output.
  d = Decode(0, 8, 8, 8, 5, w.Bytes());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, Concat(Concat(Repeat(8, 1), Repeat(8, 2)), Repeat(8, 3)));
  // An error in a line past the published output still fails the packet.
  BitWriter bad = w;
  bad.Put(0, 3).Put(0, 1).Fs(9);
  d = Decode(0, 8, 8, 8, 1, bad.Bytes());
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.out, Repeat(8, 0));
}

// Long inputs are staged in 16384-byte chunks; codewords and lines that straddle chunk
// boundaries decode as if the packet were staged at once.
TEST(RiceDecode, CodewordsAcrossStagingChunks) {
  // 32-bit samples, J = 8, one line of 8 samples: a fundamental-sequence block whose
  // entries are long codewords, each spanning many bytes, in 3 lines.
  std::vector<uint32_t> entries = {100000, 0, 7, 65, 130001, 3, 0, 1};
  BitWriter w;
  const int lines = 3;
  Bytes expected;
  for (int l = 0; l < lines; ++l) {
    FsBlock(w, entries, 5);
    const Bytes line = rice_test::StoreSamples(entries, 32, true);
    expected = Concat(expected, line);
  }
  ASSERT_GT(w.Bytes().size(), 2u * 16384u);
  const Decoded d = Decode(kFlagMsbFirst, 32, 8, 8, lines, w.Bytes());
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, expected);
}

// Runs of fundamental-sequence codewords of every length around the point where the
// byte-table listing of their ends gives way to one codeword at a time, and runs of 64
// codewords of one bit each.
TEST(RiceDecode, FundamentalSequenceRunsOfEveryLength) {
  struct Row {
    int j;                            // input: block size
    std::vector<uint32_t> tail;       // input: entries after the first of the block
    std::vector<int> runBits;         // input: bits of the block's codewords
  };
  const Row rows[] = {
      {8, {0, 3, 1, 0, 9, 2, 0}, {8, 16, 50, 56, 57, 63, 64, 1000, 1007, 1008, 1009, 1100}},
      {64, std::vector<uint32_t>(63, 0), {64, 65, 119, 120, 1008, 1072}},
      {16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 900}, {1007, 1008, 1009, 3000}},
  };
  for (const Row& row : rows) {
    for (const int bits : row.runBits) {
      std::vector<uint32_t> entries = {0};
      entries.insert(entries.end(), row.tail.begin(), row.tail.end());
      int64_t used = 0;
      for (uint32_t e : entries) used += e + 1;
      if (bits < used) continue;
      entries[0] = static_cast<uint32_t>(bits - used);
      BitWriter w;
      for (int offset = 0; offset < 3; ++offset) {
        FsBlock(w, entries, 4);  // each line starts at another bit within its byte
      }
      const Decoded d = Decode(kFlagMsbFirst, 16, row.j, row.j, 3, w.Bytes());
      ASSERT_TRUE(d.ok) << row.j << " " << bits;
      const Bytes line = rice_test::StoreSamples(entries, 16, true);
      EXPECT_EQ(d.out, Concat(Concat(line, line), line)) << row.j << " " << bits;
    }
  }
}

// Lines of exactly 8 bytes fill whole 16384-byte staging chunks; the end of the packet
// follows the same zero-fill rule as in a packet of one chunk.
TEST(RiceDecode, PacketEndingAtAChunkBoundary) {
  struct Row {
    int lines;  // input: 64-bit lines in the packet
    int zeros;  // input: zero bytes after them
    bool ok;    // expected: the packet ends after the last line
  };
  const Row rows[] = {{2048, 0, true}, {4096, 0, true}, {4096, 1, true}, {4096, 3, true},
                      {4096, 4, true}, {4096, 5, false}, {4095, 9, false}};
  for (const Row& row : rows) {
    BitWriter w;
    for (int l = 0; l < row.lines; ++l) {
      const uint32_t first = static_cast<uint32_t>(l % 7);
      FsBlock(w, {first, 0, 0, 0, 0, 0, 0, 53 - first});
    }
    ASSERT_EQ(w.BitCount(), 64u * row.lines);
    const Bytes in = Concat(w.Bytes(), Repeat(static_cast<size_t>(row.zeros), 0));
    const Decoded d = Decode(0, 8, 8, 8, row.lines, in);
    EXPECT_EQ(d.ok, row.ok) << row.lines << " " << row.zeros;
    ASSERT_EQ(d.out.size(), 8u * row.lines);
    if (row.ok) {
      for (int l = 0; l < row.lines; ++l) {
        ASSERT_EQ(d.out[8 * l], l % 7) << l;
        ASSERT_EQ(d.out[8 * l + 7], 53 - l % 7) << l;
      }
    }
  }
}

// Parameters and inputs that the coded format does not provide for: nothing crashes,
// and the packet becomes its failure output (Capacity zero bytes, no bytes when the
// parameters give no capacity).
TEST(RiceDecode, UndecodableParametersAndInputs) {
  struct Row {
    int32_t flags;    // input
    int n, j, pixels, lines;  // input
    Bytes in;         // input
    bool ok;          // expected result
    size_t size;      // expected Size (all bytes zero when !ok)
  };
  const Bytes some = {0x3F, 0xFF, 0x12, 0x34, 0x56, 0x78};
  const Row rows[] = {
      {0, 8, 0, 16, 1, some, false, 16},      // no block size
      {0, 8, 7, 16, 1, some, false, 16},      // odd block size
      {0, 8, -8, 16, 1, some, false, 16},
      {0, 8, 66, 16, 1, some, false, 16},     // above 64
      {0, 8, 128, 16, 1, some, false, 16},
      {0, 8, 8, 65537, 1, some, false, 65537},  // B x J above the 65536-entry line
      {kFlagPreprocess, 8, 8, 0, 1, some, false, 0},  // lines without blocks
      {0, 8, 8, 0, 1, some, false, 0},
      {0, 0, 8, 16, 1, some, false, 0},       // no sample width
      {0, 33, 8, 16, 1, some, false, 0},
      {0, -1, 8, 16, 1, some, false, 0},
      {0, 8, 8, 16, 1, Repeat(100, 0), false, 16},  // zero codes past the input
      {0, 8, 8, 16, 1, {0x20}, false, 16},          // a line cut short
      {0, 8, 8, 16, 1, {0x3F, 0xFF, 0xFF}, false, 16},   // a block of raw samples cut short
      {0, 32, 64, 65536, 1000, some, false, 0},     // capacity far beyond the bound
      {0, 8, 8, 8, 0, {0x3F, 0xE0}, true, 0},           // no lines asked for: nothing published
  };
  for (const Row& row : rows) {
    const Decoded d = Decode(row.flags, row.n, row.j, row.pixels, row.lines, row.in);
    EXPECT_EQ(d.ok, row.ok) << row.n << " " << row.j << " " << row.pixels;
    EXPECT_EQ(d.out.size(), row.size) << row.n << " " << row.j << " " << row.pixels;
    if (!row.ok) {
      EXPECT_EQ(d.out, Repeat(row.size, 0));
    }
  }
}

}  // namespace
