// The Viterbi decoder: every path on this processor against the others and against
// libfec's K=7 decoder, an independent implementation, on symbols from the test encoder
// (tests/support/convolutional.h); and the corrected-symbol count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "coding/viterbi.h"
#include "tests/support/convolutional.h"

extern "C" {
#include <fec.h>
}

namespace {

using lrit::coding::AvailableViterbiPaths;
using lrit::coding::CountCorrectedSymbols;
using lrit::coding::ViterbiDecoder;
using lrit::coding::viterbi_path;
using lrit::coding::ViterbiPathName;
using lrit_test::CleanSymbols;
using lrit_test::ConvolutionalEncode;
using lrit_test::NoisySymbols;
using lrit_test::RandomBits;

std::vector<uint8_t> Decode(viterbi_path path, const std::vector<int8_t>& symbols) {
  ViterbiDecoder decoder(path);
  std::vector<uint8_t> bits(symbols.size() / 2);
  EXPECT_EQ(decoder.Decode(symbols, bits), bits.size());
  return bits;
}

std::vector<uint8_t> Inverted(std::vector<uint8_t> bits) {
  for (uint8_t& b : bits) b ^= 1;
  return bits;
}

std::vector<int8_t> Negated(std::vector<int8_t> symbols) {
  for (int8_t& s : symbols) s = static_cast<int8_t>(-s);
  return symbols;
}

size_t Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from,
                   size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += a[i] != b[i];
  return n;
}

TEST(ViterbiPaths, PortableAlwaysAndTheBestAmongThem) {
  const std::vector<viterbi_path> paths = AvailableViterbiPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), viterbi_path::portable);
  EXPECT_EQ(paths.back(), lrit::coding::BestViterbiPath());
  EXPECT_EQ(ViterbiDecoder().path(), lrit::coding::BestViterbiPath());
#if defined(__x86_64__)
  EXPECT_NE(std::find(paths.begin(), paths.end(), viterbi_path::sse2), paths.end());
  EXPECT_EQ(std::find(paths.begin(), paths.end(), viterbi_path::neon), paths.end());
  EXPECT_THROW(ViterbiDecoder{viterbi_path::neon}, std::invalid_argument);
#elif defined(__aarch64__)
  EXPECT_EQ(paths.back(), viterbi_path::neon);
  EXPECT_THROW(ViterbiDecoder{viterbi_path::sse2}, std::invalid_argument);
#endif
  EXPECT_STREQ(ViterbiPathName(viterbi_path::portable), "portable");
  EXPECT_STREQ(ViterbiPathName(viterbi_path::sse2), "sse2");
  EXPECT_STREQ(ViterbiPathName(viterbi_path::avx2), "avx2");
  EXPECT_STREQ(ViterbiPathName(viterbi_path::neon), "neon");
}

// Noiseless symbols decode to the bits whatever the encoder's state before them; inverted
// symbols (the 180-degree ambiguity of BPSK) decode to the inverted bits, since both
// generators have odd weight.
TEST(ViterbiDecode, NoiselessFromAnyStateAndInverted) {
  struct Case {
    size_t bits;
    std::vector<uint8_t> before;
  };
  const Case cases[] = {
      {16, {}}, {100, {1, 1, 1, 1, 1, 1}}, {8392, {1, 0, 1, 1, 0, 1}}, {20000, {0, 1, 0, 0, 1, 1}}};
  for (viterbi_path path : AvailableViterbiPaths()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ViterbiPathName(path)) + ", " + std::to_string(c.bits) + " bits");
      const std::vector<uint8_t> bits = RandomBits(c.bits, c.bits);
      const std::vector<int8_t> symbols = CleanSymbols(ConvolutionalEncode(bits, c.before));
      EXPECT_EQ(Decode(path, symbols), bits);
      EXPECT_EQ(Decode(path, Negated(symbols)), Inverted(bits));
    }
  }
}

// The paths keep their metrics in 16 bits; they must decide exactly as the portable one
// does, also where the metrics spread the most (pure noise of full-scale symbols, -128
// included), on long inputs, with erasures and on odd lengths.
TEST(ViterbiDecode, EveryPathDecodesTheSameBits) {
  std::vector<std::vector<int8_t>> inputs;
  for (double esn0 : {-1.0, 0.0, 1.0, 2.0, 4.0}) {
    const std::vector<uint8_t> bits = RandomBits(8392, static_cast<uint64_t>(esn0 * 10 + 50));
    inputs.push_back(NoisySymbols(ConvolutionalEncode(bits), esn0, 7));
  }
  std::mt19937_64 engine(11);
  std::vector<int8_t> full_scale(2 * 30000 + 1);
  for (int8_t& s : full_scale) s = (engine() & 1) != 0 ? -128 : 127;
  inputs.push_back(full_scale);
  std::vector<int8_t> erased = inputs[2];
  for (size_t i = 0; i < erased.size(); i += 3) erased[i] = 0;
  inputs.push_back(erased);
  inputs.push_back(std::vector<int8_t>(501, 0));
  inputs.push_back(std::vector<int8_t>(inputs[1].begin(), inputs[1].begin() + 333));

  for (size_t n = 0; n < inputs.size(); ++n) {
    const std::vector<uint8_t> portable = Decode(viterbi_path::portable, inputs[n]);
    for (viterbi_path path : AvailableViterbiPaths()) {
      SCOPED_TRACE(std::string(ViterbiPathName(path)) + ", input " + std::to_string(n));
      EXPECT_EQ(Decode(path, inputs[n]), portable);
    }
  }
}

// One decoder, reused on inputs of every size: it writes symbols.size() / 2 bits and no more.
TEST(ViterbiDecode, ShortAndOddLengthsAndReuse) {
  const std::vector<uint8_t> bits = RandomBits(40, 5);
  const std::vector<int8_t> symbols = CleanSymbols(ConvolutionalEncode(bits));
  for (viterbi_path path : AvailableViterbiPaths()) {
    ViterbiDecoder decoder(path);
    for (size_t count : {0, 1, 2, 3, 13, 14, 15, 41, 80, 79, 2}) {
      SCOPED_TRACE(std::string(ViterbiPathName(path)) + ", " + std::to_string(count) + " symbols");
      std::vector<uint8_t> out(count / 2 + 3, 0xEE);
      const std::span<const int8_t> input(symbols.data(), count);
      ASSERT_EQ(decoder.Decode(input, std::span<uint8_t>(out.data(), count / 2)), count / 2);
      for (size_t i = 0; i < count / 2; ++i) EXPECT_LE(out[i], 1) << i;
      for (size_t i = count / 2; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
      // Bits far enough from the unknown start are certain on clean symbols.
      for (size_t i = 12; i < count / 2; ++i) EXPECT_EQ(out[i], bits[i]) << i;
    }
    std::vector<uint8_t> small(3);
    EXPECT_THROW(decoder.Decode(std::span<const int8_t>(symbols.data(), 8), small),
                 std::invalid_argument);
  }
}

// An erased symbol (0) favours neither bit: sparse erasures and a burst of them leave clean
// symbols decodable, of either sign.
TEST(ViterbiDecode, ErasuresAreNeutral) {
  const std::vector<uint8_t> bits = RandomBits(4000, 9);
  std::vector<int8_t> symbols = CleanSymbols(ConvolutionalEncode(bits));
  for (size_t i = 1; i < symbols.size(); i += 4) symbols[i] = 0;  // every other G2 symbol
  std::fill(symbols.begin() + 3000, symbols.begin() + 3012, 0);   // 6 whole pairs
  for (viterbi_path path : AvailableViterbiPaths()) {
    SCOPED_TRACE(ViterbiPathName(path));
    EXPECT_EQ(Decode(path, symbols), bits);
    EXPECT_EQ(Decode(path, Negated(symbols)), Inverted(bits));
  }
}

// Flipped symbols, isolated enough for the code to correct each, are counted where they
// are, once each, and erasures with them; the first 6 pairs never are.
TEST(ViterbiCorrections, CountsTheFlippedAndErasedSymbolsInRange) {
  const std::vector<uint8_t> bits = RandomBits(2000, 21);
  std::vector<int8_t> symbols = CleanSymbols(ConvolutionalEncode(bits));
  std::vector<size_t> damaged;  // symbol indexes
  for (size_t pair = 2; pair < 2000; pair += 45) damaged.push_back(2 * pair + (pair / 45) % 2);
  for (size_t k = 0; k < damaged.size(); ++k) {
    int8_t& s = symbols[damaged[k]];
    s = static_cast<int8_t>(k % 5 == 4 ? 0 : -s);
  }
  const std::vector<uint8_t> decoded = Decode(lrit::coding::BestViterbiPath(), symbols);
  ASSERT_EQ(decoded, bits);
  const auto expected = [&](size_t first, size_t count) {
    unsigned n = 0;
    for (size_t d : damaged)
      if (d / 2 >= std::max<size_t>(first, 6) && d / 2 < first + count) ++n;
    return n;
  };
  struct Range {
    size_t first, count;
  };
  for (Range r : {Range{0, 2000}, Range{0, 6}, Range{0, 50}, Range{100, 1000}, Range{47, 1},
                  Range{1900, 500}, Range{2000, 10}, Range{5000, 10},
                  Range{3, std::numeric_limits<size_t>::max()}}) {
    SCOPED_TRACE(std::to_string(r.first) + " + " + std::to_string(r.count));
    EXPECT_EQ(CountCorrectedSymbols(symbols, decoded, r.first, r.count),
              expected(r.first, std::min<size_t>(r.count, 5000)));
  }
  EXPECT_GT(expected(0, 2000), 40u);
  // Fewer bits than the 6 of unknown state, or fewer given than decoded: nothing, or only
  // the pairs of the bits given.
  EXPECT_EQ(CountCorrectedSymbols(std::span<const int8_t>(symbols.data(), 8),
                                  std::span<const uint8_t>(decoded.data(), 4), 0, 4),
            0u);
  EXPECT_EQ(CountCorrectedSymbols(symbols, std::span<const uint8_t>(decoded.data(), 100), 0, 2000),
            expected(0, 100));
}

// libfec's decoder, told the start state (0) and given the 6 zero tail bits it needs.
std::vector<uint8_t> LibfecDecode(const std::vector<int8_t>& symbols, size_t data_bits) {
  std::vector<unsigned char> offset(symbols.size());  // offset binary: 0 a sure 0, 128 erased
  for (size_t i = 0; i < symbols.size(); ++i)
    offset[i] = static_cast<unsigned char>(128 - symbols[i]);
  int polys[2] = {V27POLYB, V27POLYA};  // G1 = 171 then G2 = 133 octal, neither inverted
  set_viterbi27_polynomial(polys);
  void* vp = create_viterbi27(static_cast<int>(data_bits));
  init_viterbi27(vp, 0);
  update_viterbi27_blk(vp, offset.data(), static_cast<int>(data_bits + 6));
  std::vector<unsigned char> packed((data_bits + 7) / 8);
  chainback_viterbi27(vp, packed.data(), static_cast<unsigned>(data_bits), 0);
  delete_viterbi27(vp);
  std::vector<uint8_t> bits(data_bits);
  for (size_t i = 0; i < data_bits; ++i) bits[i] = packed[i / 8] >> (7 - i % 8) & 1;
  return bits;
}

// The correlation of a bit sequence's code with the symbols, the metric a maximum-
// likelihood decoder maximises, for the best of the 64 states the encoder may have been in
// (which only the first 6 pairs depend on).
long BestCorrelation(const std::vector<uint8_t>& bits, const std::vector<int8_t>& symbols) {
  const auto correlation = [&](const std::vector<uint8_t>& code, size_t from, size_t to) {
    long c = 0;
    for (size_t i = from; i < to; ++i) c += code[i] != 0 ? -symbols[i] : symbols[i];
    return c;
  };
  const size_t head = std::min<size_t>(bits.size(), 6);
  long best_head = std::numeric_limits<long>::min();
  for (unsigned state = 0; state < 64; ++state) {
    std::vector<uint8_t> before(6);
    for (unsigned k = 0; k < 6; ++k) before[k] = state >> (5 - k) & 1;
    const std::vector<uint8_t> code =
        ConvolutionalEncode(std::span<const uint8_t>(bits.data(), head), before);
    best_head = std::max(best_head, correlation(code, 0, 2 * head));
  }
  return best_head + correlation(ConvolutionalEncode(bits), 2 * head, 2 * bits.size());
}

// Against libfec on frames that start in state 0 and end with a zero tail, as it needs.
// The two decoders solve slightly different problems: libfec knows the start and end
// state, ours does not, and libfec weighs the 8-bit symbols with its own (rescaled) metric,
// so a near-tie may go the other way. Hence:
//  - our bits are a maximum-likelihood path: no path, libfec's (with its zero start and
//    tail) and the sent one included, correlates better with the symbols;
//  - from 1 dB up, where near-ties and errors are rare, the bits are libfec's exactly;
//  - at 0 dB, away from the ends (where only libfec knows the state), ours are libfec's but
//    for a few blocks, and make about as many errors against the sent bits as libfec's.
TEST(ViterbiDifferential, AgreesWithLibfec) {
  const size_t data_bits = 2000;
  const size_t edge = 64;
  for (double esn0 : {0.0, 1.0, 2.0, 4.0}) {
    SCOPED_TRACE(std::to_string(esn0) + " dB");
    size_t differing_blocks = 0, ours_errors = 0, libfec_errors = 0, all_errors = 0;
    const int blocks = 40;
    for (int b = 0; b < blocks; ++b) {
      std::vector<uint8_t> framed = RandomBits(data_bits, 1000 * static_cast<uint64_t>(esn0 + 5) + b);
      framed.resize(data_bits + 6, 0);
      const std::vector<int8_t> symbols =
          NoisySymbols(ConvolutionalEncode(framed), esn0, 500 + static_cast<uint64_t>(b));
      const std::vector<uint8_t> ours = Decode(lrit::coding::BestViterbiPath(), symbols);
      std::vector<uint8_t> theirs = LibfecDecode(symbols, data_bits);
      theirs.resize(data_bits + 6, 0);

      const long best = BestCorrelation(ours, symbols);
      EXPECT_GE(best, BestCorrelation(theirs, symbols)) << "block " << b;
      EXPECT_GE(best, BestCorrelation(framed, symbols)) << "block " << b;

      if (esn0 >= 1.0) {
        EXPECT_EQ(Differences(ours, theirs, 0, data_bits), 0u) << "block " << b;
      }
      differing_blocks += Differences(ours, theirs, edge, data_bits - edge) != 0;
      ours_errors += Differences(ours, framed, edge, data_bits - edge);
      libfec_errors += Differences(theirs, framed, edge, data_bits - edge);
      all_errors += Differences(ours, framed, 0, data_bits);
    }
    if (esn0 == 0.0) {
      EXPECT_LE(differing_blocks, static_cast<size_t>(blocks / 10));
      EXPECT_LE(ours_errors, libfec_errors + libfec_errors / 10 + 4);
      EXPECT_GE(ours_errors + ours_errors / 10 + 4, libfec_errors);
      EXPECT_GT(all_errors, 0u);  // the noise was strong enough to test something
    }
  }
}

}  // namespace
