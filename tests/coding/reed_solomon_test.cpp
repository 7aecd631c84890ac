// Our Reed-Solomon (255,223) against libfec's CCSDS codec (dual basis, Phil Karn's), an
// independent implementation used through its public API: the same parity, the same
// corrections, and never a block called good that is not the one sent.
#include "coding/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

extern "C" {
#include <fec.h>
}

namespace {

using lrit::coding::DecodeCodeblock;
using lrit::coding::EncodeCodeblock;
using lrit::coding::rs_outcome;
using Bytes = std::vector<uint8_t>;

constexpr size_t kN = 255, kK = 223;

Bytes RandomBlock(std::mt19937& rng, int interleave) {
  Bytes block(kN * interleave);
  for (size_t i = 0; i < kK * interleave; ++i) block[i] = static_cast<uint8_t>(rng());
  EncodeCodeblock(block, interleave);
  return block;
}

// Codeword c of a block, as libfec takes it (data, then parity).
Bytes Codeword(const Bytes& block, int interleave, int c) {
  Bytes word(kN);
  for (size_t k = 0; k < kN; ++k) word[k] = block[c + interleave * k];
  return word;
}

// libfec's decoding of one codeword with erasures at codeword positions: its result and
// the word it leaves.
int LibfecDecode(Bytes& word, const std::vector<int>& erasures) {
  int positions[32] = {};
  std::copy(erasures.begin(), erasures.end(), positions);
  return decode_rs_ccsds(word.data(), positions, static_cast<int>(erasures.size()), 0);
}

// `count` distinct symbol positions of a codeword, avoiding those in `taken`.
std::vector<int> Positions(std::mt19937& rng, size_t count, const std::vector<int>& taken = {}) {
  std::vector<int> all;
  for (int k = 0; k < static_cast<int>(kN); ++k)
    if (std::find(taken.begin(), taken.end(), k) == taken.end()) all.push_back(k);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(count);
  return all;
}

uint8_t NonZero(std::mt19937& rng) { return static_cast<uint8_t>(1 + rng() % 255); }

TEST(ReedSolomon, ParityEqualsLibfecsForEveryInterleave) {
  std::mt19937 rng(1);
  for (int interleave = 1; interleave <= 5; ++interleave) {
    for (int round = 0; round < 20; ++round) {
      const Bytes block = RandomBlock(rng, interleave);
      for (int c = 0; c < interleave; ++c) {
        const Bytes word = Codeword(block, interleave, c);
        uint8_t parity[32];
        encode_rs_ccsds(const_cast<uint8_t*>(word.data()), parity, 0);
        ASSERT_TRUE(std::equal(parity, parity + 32, word.begin() + kK))
            << "interleave " << interleave << " codeword " << c;
      }
    }
  }
  // All-zero data has all-zero parity; a single data byte shows the generator itself.
  Bytes zeros(kN * 4, 0);
  EncodeCodeblock(zeros, 4);
  EXPECT_EQ(zeros, Bytes(kN * 4, 0));
}

TEST(ReedSolomon, CleanBlockIsGoodAndUntouched) {
  std::mt19937 rng(2);
  for (int interleave = 1; interleave <= 5; ++interleave) {
    Bytes block = RandomBlock(rng, interleave);
    const Bytes sent = block;
    const rs_outcome out = DecodeCodeblock(block, interleave);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.corrected, 0u);
    EXPECT_EQ(out.failed_codewords, 0u);
    EXPECT_EQ(block, sent);
  }
}

// 1..16 errors per codeword, anywhere (data and parity), as libfec corrects them.
TEST(ReedSolomon, UpToSixteenErrorsPerCodewordCorrectedAsLibfecDoes) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const int interleave = 1 + static_cast<int>(seed % 5);
    const Bytes sent = RandomBlock(rng, interleave);
    Bytes block = sent;
    unsigned total = 0;
    for (int c = 0; c < interleave; ++c) {
      const size_t errors = 1 + (seed * 7 + c * 5) % 16;
      for (int k : Positions(rng, errors)) block[c + interleave * k] ^= NonZero(rng);
      total += static_cast<unsigned>(errors);
    }
    const Bytes received = block;
    const rs_outcome out = DecodeCodeblock(block, interleave);
    ASSERT_TRUE(out.ok) << "seed " << seed;
    EXPECT_EQ(out.corrected, total) << "seed " << seed;
    EXPECT_EQ(block, sent) << "seed " << seed;
    for (int c = 0; c < interleave; ++c) {
      Bytes word = Codeword(received, interleave, c);
      const int n = LibfecDecode(word, {});
      EXPECT_GT(n, 0);
      EXPECT_EQ(word, Codeword(sent, interleave, c));
    }
  }
}

// 17 or more errors in a codeword is beyond the code: never a good block (a bounded
// distance decoder of radius 16 miscorrects one such word in about 16! ~ 2e13), and the
// failing codeword is left as received while the others are corrected.
TEST(ReedSolomon, MoreThanSixteenErrorsFailAndLeaveTheCodewordAsReceived) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const Bytes sent = RandomBlock(rng, 4);
    Bytes block = sent;
    const size_t errors = 17 + seed % 40;
    for (int k : Positions(rng, errors)) block[1 + 4 * k] ^= NonZero(rng);  // codeword 1
    for (int k : Positions(rng, 3)) block[2 + 4 * k] ^= NonZero(rng);       // codeword 2: fine
    const Bytes received = block;
    const rs_outcome out = DecodeCodeblock(block, 4);
    ASSERT_FALSE(out.ok) << "seed " << seed << ", " << errors << " errors";
    EXPECT_EQ(out.failed_codewords, 1u);
    EXPECT_EQ(out.corrected, 3u);
    EXPECT_EQ(Codeword(block, 4, 1), Codeword(received, 4, 1));
    EXPECT_EQ(Codeword(block, 4, 2), Codeword(sent, 4, 2));
    Bytes word = Codeword(received, 4, 1);
    EXPECT_LT(LibfecDecode(word, {}), 0) << "seed " << seed;
  }
}

// Errors and erasures: e errors at unflagged bytes and E flagged bytes (whatever their
// value), libfec given the same erasures. Up to 2e + E <= 28 by default (4 parity symbols
// kept to check the result), up to 32 with nothing kept.
TEST(ReedSolomon, ErrorsAndErasuresWithinTheBoundCorrectedAsLibfecDoes) {
  struct Mix {
    size_t errors, erasures;
    unsigned reserve;
  };
  const Mix mixes[] = {{0, 28, 4}, {0, 17, 4}, {2, 24, 4}, {4, 20, 4}, {8, 12, 4}, {12, 4, 4},
                       {3, 1, 4},  {0, 32, 0}, {1, 30, 0}, {4, 24, 0}, {8, 16, 0}, {10, 12, 0},
                       {15, 2, 0}, {16, 0, 0}, {12, 8, 0}, {6, 18, 2}};
  uint32_t seed = 100;
  for (const Mix& mix : mixes) {
    for (int round = 0; round < 4; ++round, ++seed) {
      std::mt19937 rng(seed);
      const Bytes sent = RandomBlock(rng, 4);
      Bytes block = sent;
      Bytes erased(block.size(), 0);
      std::vector<std::vector<int>> flagged(4);
      unsigned wrong = 0;
      for (int c = 0; c < 4; ++c) {
        flagged[c] = Positions(rng, mix.erasures);
        for (int k : flagged[c]) {
          erased[c + 4 * k] = 1;
          // Most flagged bytes are wrong; some are flagged and right.
          if (rng() % 4 != 0) {
            block[c + 4 * k] ^= NonZero(rng);
            ++wrong;
          }
        }
        for (int k : Positions(rng, mix.errors, flagged[c])) block[c + 4 * k] ^= NonZero(rng);
        wrong += static_cast<unsigned>(mix.errors);
      }
      const Bytes received = block;
      const rs_outcome out = mix.reserve == lrit::coding::RS_ERASURE_RESERVE
                                 ? DecodeCodeblock(block, 4, erased)
                                 : DecodeCodeblock(block, 4, erased, mix.reserve);
      ASSERT_TRUE(out.ok) << mix.errors << " errors, " << mix.erasures << " erasures, seed " << seed;
      EXPECT_EQ(out.corrected, wrong);
      EXPECT_EQ(block, sent);
      for (int c = 0; c < 4; ++c) {
        Bytes word = Codeword(received, 4, c);
        EXPECT_GE(LibfecDecode(word, flagged[c]), 0);
        EXPECT_EQ(word, Codeword(sent, 4, c));
      }
    }
  }
}

// With more than 16 errors, E flags on wrong bytes and 17 errors the flags miss, the word
// is beyond the code, yet erasure decoding that spends all the parity lands on some
// codeword (always at E = 32, most times at 30). Keeping 4 parity symbols unspent, no
// such word passes as good; spending all, what passes is a codeword, as libfec decodes it.
TEST(ReedSolomon, ErasuresThatMissErrorsNeverGiveAWrongGoodBlockByDefault) {
  int passed_unchecked = 0;
  for (size_t flags = 16; flags <= 32; ++flags) {
    for (uint32_t round = 0; round < 12; ++round) {
      std::mt19937 rng(static_cast<uint32_t>(1000 + flags * 50 + round));
      const Bytes sent = RandomBlock(rng, 1);
      Bytes block = sent;
      Bytes erased(kN, 0);
      const std::vector<int> flagged = Positions(rng, flags);
      for (int k : flagged) {
        erased[k] = 1;
        block[k] ^= NonZero(rng);
      }
      for (int k : Positions(rng, 17, flagged)) block[k] ^= NonZero(rng);
      const Bytes received = block;
      const rs_outcome out = DecodeCodeblock(block, 1, erased);
      ASSERT_FALSE(out.ok) << flags << " flags, round " << round;
      EXPECT_EQ(block, received);
      const rs_outcome all = DecodeCodeblock(block, 1, erased, 0);
      if (!all.ok) {
        EXPECT_EQ(block, received);
        continue;
      }
      ++passed_unchecked;
      EXPECT_NE(block, sent);
      Bytes again = block;
      EncodeCodeblock(again, 1);
      EXPECT_EQ(again, block);
      Bytes word = received;
      EXPECT_GE(LibfecDecode(word, flagged), 0);
      EXPECT_EQ(word, block);
    }
  }
  // The unchecked decoder's miscorrections are there to be seen: at least the 12 words
  // with 32 flags.
  EXPECT_GE(passed_unchecked, 12);
  // The price: 32 wrong bytes, all flagged, decode only when nothing is kept.
  std::mt19937 rng(77);
  const Bytes sent = RandomBlock(rng, 1);
  Bytes block = sent;
  Bytes erased(kN, 0);
  for (int k : Positions(rng, 32)) {
    erased[k] = 1;
    block[k] ^= NonZero(rng);
  }
  EXPECT_FALSE(DecodeCodeblock(block, 1, erased).ok);
  EXPECT_TRUE(DecodeCodeblock(block, 1, erased, 0).ok);
  EXPECT_EQ(block, sent);
}

// Flags that cannot all be used, or flags on the wrong bytes, cost nothing where the
// errors alone are within the code: errors-only decoding comes first.
TEST(ReedSolomon, FlagsBeyondTheCodeOrOnRightBytesDoNotStopErrorsOnlyDecoding) {
  std::mt19937 rng(7);
  for (size_t flags : {33u, 60u, 255u, 20u}) {
    const Bytes sent = RandomBlock(rng, 4);
    Bytes block = sent;
    Bytes erased(block.size(), 0);
    for (int c = 0; c < 4; ++c) {
      const std::vector<int> flagged = Positions(rng, flags);
      for (int k : flagged) erased[c + 4 * k] = 0xff;
      // 12 errors, none of them flagged (with 255 flags: all flagged).
      const std::vector<int> errors =
          flags == 255 ? Positions(rng, 12) : Positions(rng, 12, flagged);
      for (int k : errors) block[c + 4 * k] ^= NonZero(rng);
    }
    const rs_outcome out = DecodeCodeblock(block, 4, erased);
    ASSERT_TRUE(out.ok) << flags << " flags";
    EXPECT_EQ(out.corrected, 48u);
    EXPECT_EQ(block, sent);
  }
}

TEST(ReedSolomon, WrongShapesAreRefusedWithoutTouchingTheBlock) {
  struct Shape {
    size_t size;
    int interleave;
    size_t erased;
  };
  const Shape shapes[] = {{0, 1, 0},         {254, 1, 0},       {256, 1, 0},    {255 * 4 - 1, 4, 0},
                          {255 * 4 + 1, 4, 0}, {255 * 4, 5, 0}, {0, 0, 0},      {255 * 6, 6, 0},
                          {255, 0, 0},       {255, -1, 0},      {255 * 4, 4, 255}, {255 * 4, 4, 1021}};
  std::mt19937 rng(9);
  for (const Shape& shape : shapes) {
    Bytes block(shape.size);
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    const Bytes before = block;
    const Bytes erased(shape.erased, 1);
    const rs_outcome out = DecodeCodeblock(block, shape.interleave, erased);
    EXPECT_FALSE(out.ok) << shape.size << " bytes, interleave " << shape.interleave;
    EXPECT_EQ(block, before);
    if (shape.erased == 0) {
      EncodeCodeblock(block, shape.interleave);
      EXPECT_EQ(block, before);
    }
  }
}

// Random bytes and random flags: whatever comes back as good is a codeword.
TEST(ReedSolomon, NoiseInNoiseOutNeverAGoodBlockThatIsNotACodeword) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    const int interleave = 1 + round % 5;
    Bytes block(kN * interleave);
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    Bytes erased(block.size());
    for (auto& e : erased) e = rng() % 8 == 0;
    const rs_outcome out = DecodeCodeblock(block, interleave, erased);
    if (out.ok) {
      Bytes again = block;
      EncodeCodeblock(again, interleave);
      EXPECT_EQ(again, block);
    }
  }
}

}  // namespace
