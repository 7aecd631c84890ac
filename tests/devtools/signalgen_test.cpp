// The soft-symbol generator against independent pieces: libfec's CCSDS Reed-Solomon
// encoder for the parity, a bit-serial pseudo-noise register written here for the
// randomizer, the marker, and libfec's K = 7 Viterbi decoder for the convolutional code
// and both line codes in both phases.
#include "devtools/signal/signalgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "coding/randomizer.h"
#include "coding/reed_solomon.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

extern "C" {
#include <fec.h>
}

namespace {

namespace fs = std::filesystem;
using lrit::coding::line_code;
using signalgen::kCaduSize;
using signalgen::kFrameSize;
using Bytes = std::vector<uint8_t>;

const fs::path kData = LRIT_TEST_DATA_DIR;

const Bytes& Frames(const char* downlink) {
  static const Bytes gk2a = signalgen::RealFrames("gk2a-lrit", 6, kData);
  static const Bytes goes = signalgen::RealFrames("goes-hrit", 6, kData);
  return std::string_view(downlink) == "gk2a-lrit" ? gk2a : goes;
}

// The CCSDS pseudo-noise sequence bit by bit from its register (x^8 + x^7 + x^5 + x^3 + 1,
// all ones), a new byte every 8 shifts.
Bytes PseudoNoise(size_t bytes) {
  Bytes out(bytes, 0);
  unsigned reg = 0xff;  // bit 7: the next bit out
  for (size_t n = 0; n < bytes * 8; ++n) {
    const unsigned bit = reg >> 7 & 1;
    out[n / 8] = static_cast<uint8_t>(out[n / 8] | bit << (7 - n % 8));
    // a(n+8) = a(n+7) + a(n+5) + a(n+3) + a(n), with a(n) at bit 7 of the register.
    const unsigned feedback = (reg >> 7 ^ reg >> 4 ^ reg >> 2 ^ reg) & 1;
    reg = (reg << 1 | feedback) & 0xff;
  }
  return out;
}

TEST(SignalGen, CadusAreMarkerAndRandomizedCodeblockWithLibfecsParity) {
  const Bytes pn = PseudoNoise(1020);
  ASSERT_EQ(Bytes(pn.begin(), pn.begin() + 4), (Bytes{0xFF, 0x48, 0x0E, 0xC0}));
  for (const char* downlink : {"gk2a-lrit", "goes-hrit"}) {
    const Bytes& frames = Frames(downlink);
    ASSERT_EQ(frames.size(), 6 * kFrameSize) << downlink;
    const Bytes cadus = signalgen::Cadus(frames, 6);
    ASSERT_EQ(cadus.size(), 6 * kCaduSize);
    for (size_t f = 0; f < 6; ++f) {
      const uint8_t* cadu = cadus.data() + f * kCaduSize;
      EXPECT_EQ(Bytes(cadu, cadu + 4), (Bytes{0x1A, 0xCF, 0xFC, 0x1D}));
      Bytes block(cadu + 4, cadu + kCaduSize);
      for (size_t i = 0; i < block.size(); ++i) block[i] ^= pn[i];
      EXPECT_TRUE(std::equal(block.begin(), block.begin() + kFrameSize, frames.begin() + f * kFrameSize))
          << downlink << " frame " << f;
      for (int c = 0; c < 4; ++c) {
        Bytes word(255);
        for (size_t k = 0; k < 255; ++k) word[k] = block[c + 4 * k];
        uint8_t parity[32];
        encode_rs_ccsds(word.data(), parity, 0);
        EXPECT_TRUE(std::equal(parity, parity + 32, word.begin() + 223)) << downlink << " frame " << f;
      }
    }
  }
}

// libfec's portable Viterbi decoder on soft symbols as its offset binary wants them (0: a
// sure 0 bit, 255: a sure 1), our int8 symbols having positive for 0: the decoded bits.
// libfec traces back from a known final state over the six bits before it (a frame's
// tail): the stream's last six bits, which the caller knows (the last of `expected_end`),
// are that state and are returned as given.
Bytes Decode(const std::vector<int8_t>& symbols, const Bytes& expected_end) {
  const size_t nbits = symbols.size() / 2;
  int polys[2] = {V27POLYB, V27POLYA};  // 171 then 133 octal, in libfec's bit order
  set_viterbi27_polynomial_port(polys);
  void* v = create_viterbi27_port(static_cast<int>(nbits));
  init_viterbi27_port(v, 0);
  std::vector<unsigned char> offset(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) offset[i] = static_cast<unsigned char>(128 - symbols[i]);
  update_viterbi27_blk_port(v, offset.data(), static_cast<int>(nbits));
  unsigned end = 0;  // libfec's state: the newest bit the least significant of six
  for (size_t i = expected_end.size() - 6; i < expected_end.size(); ++i) end = end << 1 | expected_end[i];
  Bytes packed((nbits + 7) / 8);
  chainback_viterbi27_port(v, packed.data(), static_cast<unsigned>(nbits - 6), end);
  delete_viterbi27_port(v);
  Bytes bits = signalgen::Unpack(packed);
  bits.resize(nbits - 6);
  bits.insert(bits.end(), expected_end.end() - 6, expected_end.end());
  return bits;
}

// Where two bit strings first differ (the size when they do not), for a short message.
size_t FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

struct Chain {
  line_code code;
  bool invert;
  bool level;
  size_t lead;
};

TEST(SignalGen, CodedBitsDecodeWithLibfecsViterbiToTheCaduBits) {
  const Chain chains[] = {{line_code::nrz_l, false, false, 0}, {line_code::nrz_l, true, false, 0},
                          {line_code::nrz_m, false, false, 0}, {line_code::nrz_m, true, false, 0},
                          {line_code::nrz_m, false, true, 0},  {line_code::nrz_m, true, true, 0},
                          {line_code::nrz_l, false, false, 1000}, {line_code::nrz_m, true, true, 314}};
  for (const char* downlink : {"gk2a-lrit", "goes-hrit"}) {
    const Bytes cadu_bits = signalgen::Unpack(signalgen::Cadus(Frames(downlink), 6));
    for (const Chain& chain : chains) {
      signalgen::soft_options options;
      options.code = chain.code;
      options.invert = chain.invert;
      options.nrzm_level = chain.level;
      options.lead_symbols = chain.lead;
      const Bytes coded = signalgen::CodedBits(Frames(downlink), 6, options);
      ASSERT_EQ(coded.size(), chain.lead + 2 * cadu_bits.size());
      const std::vector<int8_t> symbols = signalgen::SoftSymbols(coded, options);
      // What the line carries: the levels (NRZ-M) or the bits, complemented by the phase.
      // The lead's bits are unknown here; the decoder finds them (and with them the
      // register's state at the first marker).
      Bytes line = cadu_bits;
      if (chain.code == line_code::nrz_m) {
        uint8_t level = chain.level;
        for (uint8_t& b : line) b = level ^= b;
      }
      if (chain.invert)
        for (uint8_t& b : line) b ^= 1;
      const Bytes decoded = Decode(symbols, line);
      const size_t lead_bits = chain.lead / 2;
      ASSERT_EQ(decoded.size(), lead_bits + line.size());
      const Bytes tail(decoded.begin() + static_cast<long>(lead_bits), decoded.end());
      EXPECT_EQ(FirstDifference(tail, line), line.size()) << downlink << " code " << static_cast<int>(chain.code) << " invert "
                            << chain.invert << " level " << chain.level << " lead " << chain.lead;
      // The receiver's NRZ-M decoding gives the bits in both phases (but the first, which
      // depends on the level before it).
      if (chain.code == line_code::nrz_m) {
        const Bytes bits = signalgen::NrzmDecode(tail, chain.level != chain.invert);
        EXPECT_EQ(FirstDifference(bits, cadu_bits), cadu_bits.size());
      }
    }
  }
}

// Through a noisy channel: libfec's Viterbi decoder, the line code undone, the
// derandomizer and our Reed-Solomon decoder give back the frames, with corrections.
TEST(SignalGen, NoisySymbolsDecodeBackToTheFramesThroughViterbiAndReedSolomon) {
  struct Link {
    const char* downlink;
    line_code code;
    bool invert;
    double esn0;
  };
  for (const Link& link : {Link{"gk2a-lrit", line_code::nrz_l, false, 0.0},
                           Link{"goes-hrit", line_code::nrz_m, true, 0.0}}) {
    signalgen::soft_options options;
    options.code = link.code;
    options.invert = link.invert;
    options.esn0_db = link.esn0;
    options.seed = 21;
    const Bytes& frames = Frames(link.downlink);
    const Bytes cadu_bits = signalgen::Unpack(signalgen::Cadus(frames, 6));
    Bytes line = cadu_bits;
    if (link.code == line_code::nrz_m) line = signalgen::NrzmEncode(cadu_bits, false);
    if (link.invert)
      for (uint8_t& b : line) b ^= 1;
    Bytes decoded = Decode(signalgen::SoftSymbols(signalgen::CodedBits(frames, 6, options), options), line);
    size_t viterbi_errors = 0;
    for (size_t i = 0; i < line.size(); ++i) viterbi_errors += decoded[i] != line[i];
    if (link.code == line_code::nrz_m) {
      decoded = signalgen::NrzmDecode(decoded, link.invert);
    } else if (link.invert) {
      for (uint8_t& b : decoded) b ^= 1;
    }
    const Bytes cadus = signalgen::Pack(decoded);
    unsigned corrected = 0;
    for (size_t f = 0; f < 6; ++f) {
      Bytes block(cadus.begin() + static_cast<long>(f * kCaduSize + 4),
                  cadus.begin() + static_cast<long>((f + 1) * kCaduSize));
      lrit::coding::Derandomize(block);
      const lrit::coding::rs_outcome out = lrit::coding::DecodeCodeblock(block, 4);
      EXPECT_TRUE(out.ok) << link.downlink << " frame " << f;
      corrected += out.corrected;
      EXPECT_TRUE(std::equal(block.begin(), block.begin() + kFrameSize, frames.begin() + f * kFrameSize))
          << link.downlink << " frame " << f;
    }
    // At 0 dB the Viterbi decoder leaves errors for the Reed-Solomon code to correct.
    EXPECT_GT(viterbi_errors, 0u) << link.downlink;
    EXPECT_GT(corrected, 0u) << link.downlink << ": " << viterbi_errors << " bit errors";
  }
}

// An odd lead starts the stream on the second symbol of a pair: the even lead's stream
// with its first symbol gone.
TEST(SignalGen, OddLeadDropsTheFirstSymbolOfAPair) {
  signalgen::soft_options odd, even;
  odd.lead_symbols = 101;
  even.lead_symbols = 102;
  const Bytes a = signalgen::CodedBits(Frames("gk2a-lrit"), 2, odd);
  const Bytes b = signalgen::CodedBits(Frames("gk2a-lrit"), 2, even);
  ASSERT_EQ(a.size() + 1, b.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 1));
}

TEST(SignalGen, NoiseHasTheVarianceOfItsEsN0AndSymbolsAreClipped) {
  const Bytes bits = signalgen::CodedBits(Frames("goes-hrit"), 6, {});
  for (double esn0 : {6.0, 0.0, -2.0}) {
    signalgen::soft_options options;
    options.esn0_db = esn0;
    options.seed = 3;
    const std::vector<int8_t> s = signalgen::SoftSymbols(bits, options);
    double sum = 0, sum2 = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const double n = s[i] - (bits[i] ? -32.0 : 32.0);
      sum += n;
      sum2 += n * n;
    }
    const double mean = sum / s.size(), variance = sum2 / s.size() - mean * mean;
    const double expected = 32.0 * 32.0 / (2 * std::pow(10.0, esn0 / 10));
    // Quantization adds 1/12; 98,304 samples estimate the variance within ~1 %.
    EXPECT_NEAR(variance, expected + 1.0 / 12, expected * 0.03) << esn0 << " dB";
    EXPECT_NEAR(mean, 0.0, 0.3);
    // The convention seen from the other side: BPSK's hard-decision error rate is
    // Q(sqrt(2 Es/N0)) (a symbol on 0 counted half wrong).
    double wrong = 0;
    for (size_t i = 0; i < s.size(); ++i) wrong += s[i] == 0 ? 0.5 : (s[i] < 0) != (bits[i] != 0);
    const double ber = 0.5 * std::erfc(std::sqrt(std::pow(10.0, esn0 / 10)));
    EXPECT_NEAR(wrong / s.size(), ber, 4 * std::sqrt(ber / s.size()) + 0.002) << esn0 << " dB";
  }
  // Same seed, same noise; another seed, other noise; no noise: exactly +-A, the phase
  // negating; a large amplitude clips at +-127, never -128.
  signalgen::soft_options a;
  a.esn0_db = 1;
  a.seed = 5;
  signalgen::soft_options b = a;
  EXPECT_EQ(signalgen::SoftSymbols(bits, a), signalgen::SoftSymbols(bits, b));
  b.seed = 6;
  EXPECT_NE(signalgen::SoftSymbols(bits, a), signalgen::SoftSymbols(bits, b));
  signalgen::soft_options clean;
  clean.amplitude = 20;
  const std::vector<int8_t> plain = signalgen::SoftSymbols(bits, clean);
  clean.invert = true;
  const std::vector<int8_t> inverted = signalgen::SoftSymbols(bits, clean);
  for (size_t i = 0; i < bits.size(); ++i) {
    ASSERT_EQ(plain[i], bits[i] ? -20 : 20);
    ASSERT_EQ(inverted[i], -plain[i]);
  }
  signalgen::soft_options loud;
  loud.amplitude = 120;
  loud.esn0_db = 3;
  const std::vector<int8_t> clipped = signalgen::SoftSymbols(bits, loud);
  EXPECT_EQ(*std::max_element(clipped.begin(), clipped.end()), 127);
  EXPECT_EQ(*std::min_element(clipped.begin(), clipped.end()), -127);
}

TEST(SignalGen, RealFramesComeFromTheDataKeptWithTheTests) {
  const Bytes file = lrit_test::ReadBytes(kData / "gk2a-lrit-20190722.vcdu");
  const Bytes gk2a = signalgen::RealFrames("gk2a-lrit", 5000, kData);
  EXPECT_EQ(gk2a.size(), 4422 * kFrameSize);
  EXPECT_EQ(gk2a, file);
  // The GOES-R frames: the same first frames whatever the count, on virtual channel 1
  // with their counter running, and more than 300 of them.
  const Bytes goes = signalgen::RealFrames("goes-hrit", 400, kData);
  ASSERT_EQ(goes.size(), 400 * kFrameSize);
  EXPECT_TRUE(std::equal(Frames("goes-hrit").begin(), Frames("goes-hrit").end(), goes.begin()));
  EXPECT_EQ(signalgen::RealFrames("goes-lrit", 6, kData), Frames("goes-hrit"));
  for (size_t f = 0; f < 400; ++f) {
    const uint8_t* frame = goes.data() + f * kFrameSize;
    EXPECT_EQ(frame[0] >> 6, 1);       // version 2 (01)
    EXPECT_EQ(frame[1] & 0x3f, 1);     // virtual channel 1
    EXPECT_EQ(static_cast<size_t>(frame[2] << 16 | frame[3] << 8 | frame[4]), f);
  }
  EXPECT_TRUE(signalgen::RealFrames("goes-hrit", 1, "/nonexistent").empty());
  EXPECT_TRUE(signalgen::RealFrames("nonsense", 1, kData).empty());
}

TEST(SignalGen, MakeSoftWritesTheLibrarysSymbols) {
  lrit_test::output_sandbox box("make-soft");
  const fs::path frames = box.input() / "frames.vcdu", out = box.input() / "out.s8";
  lrit_test::WriteBytes(frames, Frames("goes-hrit"));
  lrit_test::process p(LRIT_MAKE_SOFT_PATH,
                       {"--downlink", "goes-hrit", "--esn0", "2.5", "--invert", "--seed", "9",
                        frames.string(), out.string()},
                       box.input(), {});
  ASSERT_EQ(p.ExitCode(60), 0);
  signalgen::soft_options options;
  options.code = line_code::nrz_m;
  options.invert = true;
  options.esn0_db = 2.5;
  options.seed = 9;
  const std::vector<int8_t> expected =
      signalgen::SoftSymbols(signalgen::CodedBits(Frames("goes-hrit"), 6, options), options);
  const Bytes written = lrit_test::ReadBytes(out);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin(),
                         [](uint8_t w, int8_t e) { return static_cast<int8_t>(w) == e; }));
  // A recording that is not whole frames, an unknown downlink, a missing Es/N0.
  lrit_test::WriteBytes(frames, Bytes(kFrameSize + 1));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--downlink", "goes-hrit", "--esn0", "1", frames.string(), out.string()},
        std::vector<std::string>{"--downlink", "nope", "--esn0", "1", frames.string(), out.string()},
        std::vector<std::string>{"--downlink", "goes-hrit", frames.string(), out.string()}}) {
    lrit_test::process bad(LRIT_MAKE_SOFT_PATH, args, box.input(), {});
    EXPECT_NE(bad.ExitCode(60), 0) << args[1];
  }
}

}  // namespace
