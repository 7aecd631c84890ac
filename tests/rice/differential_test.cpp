// Differential test: images coded by libaec, an independent CCSDS 121.0 codec, must
// come back from our decoder sample for sample, in the stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rice/RiceDecompression.h"
#include "tests/support/rice_test_data.h"

namespace {

using rice_test::ImageKind;

struct Case {
  int n;          // input: bits per sample
  int j;          // input: pixels per block
  int pixels;     // input: pixels per line
  int lines;      // input: lines in the packet
  int32_t flags;  // input: Rice flags word
  ImageKind kind;  // input: image content
  uint32_t seed;  // input: image generator seed
};

std::string Describe(const Case& c) {
  char text[160];
  std::snprintf(text, sizeof text, "n=%d J=%d P=%d lines=%d flags=%d %s seed=%u", c.n, c.j,
                c.pixels, c.lines, c.flags, rice_test::KindName(c.kind), c.seed);
  return text;
}

// Decodes the libaec coding of the case's image; returns the coded size.
size_t CheckRoundTrip(const Case& c) {
  const std::vector<uint32_t> image =
      rice_test::MakeImage(c.kind, c.n, c.pixels, c.lines, c.seed);
  const std::vector<uint8_t> coded =
      rice_test::EncodeWithLibaec(image, c.n, c.j, c.pixels, c.lines, c.flags);
  const std::vector<uint8_t> expected =
      rice_test::StoreSamples(image, c.n, (c.flags & rice_test::kFlagMsbFirst) != 0);

  CRiceDecompression rice(c.flags, c.n, c.j, c.pixels, c.lines);
  EXPECT_EQ(rice.Capacity(), static_cast<int32_t>(expected.size())) << Describe(c);
  const bool ok = rice.Decompress(coded.data(), static_cast<int32_t>(coded.size()));
  EXPECT_TRUE(ok) << Describe(c);
  const std::vector<uint8_t> got(rice.Ptr(), rice.Ptr() + rice.Size());
  if (got != expected) {
    const size_t common = std::min(got.size(), expected.size());
    size_t at = 0;
    while (at < common && got[at] == expected[at]) ++at;
    ADD_FAILURE() << Describe(c) << ": size " << got.size() << " of " << expected.size()
                  << ", first difference at byte " << at;
  }
  return coded.size();
}

// Every width from 1 to 32 bits, every block size, all four flag combinations and
// every kind of content, on lines that mostly are not whole blocks long, with 1 to 16
// lines per packet.
TEST(RiceDifferential, AllWidthsBlockSizesAndFlags) {
  std::mt19937 rng(121);
  const int blockSizes[] = {8, 16, 32, 64};
  const int32_t flagWords[] = {0, rice_test::kFlagMsbFirst, rice_test::kFlagPreprocess,
                               rice_test::kFlagMsbFirst | rice_test::kFlagPreprocess};
  const ImageKind kinds[] = {ImageKind::kFlat, ImageKind::kLowEntropy, ImageKind::kSmooth,
                             ImageKind::kNoisy};
  for (int n = 1; n <= 32; ++n) {
    for (int j : blockSizes) {
      for (int32_t flags : flagWords) {
        for (ImageKind kind : kinds) {
          Case c{n, j, 0, 0, flags, kind, static_cast<uint32_t>(rng())};
          c.pixels = 1 + static_cast<int>(rng() % 300);
          c.lines = 1 + static_cast<int>(rng() % 16);
          // Flat content needs lines of many blocks to reach the 64-block segments.
          if (kind == ImageKind::kFlat && rng() % 4 == 0) {
            c.pixels = 64 * j + 1 + static_cast<int>(rng() % (80 * j));
            c.lines = 1 + static_cast<int>(rng() % 3);
          }
          CheckRoundTrip(c);
          if (::testing::Test::HasFailure()) {
            return;  // one clear failure beats thousands of echoes
          }
        }
      }
    }
  }
}

// The widths and line lengths of real downlinks, with the GOES flags word (177: bits 4
// and 5 set along with others that mean nothing here), and packets longer than one
// 16384-byte staging chunk.
TEST(RiceDifferential, RealGeometriesAndMultiChunkPackets) {
  const Case cases[] = {
      {8, 32, 5424, 1, 177, ImageKind::kSmooth, 1},
      {8, 32, 5424, 3, 177, ImageKind::kFlat, 2},
      {8, 16, 2048, 8, 48, ImageKind::kSmooth, 3},
      {10, 16, 5424, 1, 48, ImageKind::kSmooth, 4},
      {12, 16, 5424, 2, 32, ImageKind::kLowEntropy, 5},
      {16, 16, 2048, 1, 48, ImageKind::kSmooth, 6},
      {24, 32, 1000, 4, 16, ImageKind::kSmooth, 7},
      // Larger than one chunk: noisy data hardly compresses.
      {16, 16, 5424, 4, 48, ImageKind::kNoisy, 8},    // about 43 KB coded
      {32, 64, 5424, 2, 0, ImageKind::kNoisy, 9},     // about 43 KB coded
      {8, 8, 5424, 16, 32, ImageKind::kNoisy, 10},    // about 87 KB coded
      {12, 32, 3000, 16, 16, ImageKind::kSmooth, 11},
  };
  for (const Case& c : cases) {
    const size_t coded = CheckRoundTrip(c);
    if (c.seed >= 8 && c.seed <= 10) {
      EXPECT_GT(coded, 16384u) << Describe(c);
    }
  }
}

}  // namespace
