// The channel decoder on soft symbols made from real frames by the test generator
// (devtools/signal: Reed-Solomon, randomizer, marker, NRZ-M, convolutional code, BPSK,
// Gaussian noise, int8): frames come back byte for byte and in order, a frame the code
// cannot correct never comes back at all, and the lock follows what the stream does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "coding/channel_decoder.h"
#include "devtools/signal/signalgen.h"

namespace {

using lrit::coding::ChannelDecoder;
using lrit::coding::FindDownlink;
using lrit::coding::frame_quality;
using lrit::coding::line_code;
using lrit::coding::link_figures;

constexpr size_t kFrame = 892;
constexpr size_t kCaduSymbols = lrit::coding::CADU_SYMBOLS;

std::vector<uint8_t> Frames(const char* downlink, size_t count) {
  std::vector<uint8_t> frames = signalgen::RealFrames(downlink, count, LRIT_TEST_DATA_DIR);
  EXPECT_EQ(frames.size(), count * kFrame) << downlink;
  return frames;
}

struct decoded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<frame_quality> quality;
  link_figures figures;
};

// Feeds `symbols` in pieces of random sizes (1 to `most` symbols), as reads of a pipe
// come, then ends the stream.
decoded Decode(const std::vector<int8_t>& symbols, line_code code, size_t most = 70000,
               uint64_t seed = 7) {
  decoded out;
  ChannelDecoder decoder(code, [&](std::span<const uint8_t> frame, const frame_quality& q) {
    out.frames.emplace_back(frame.begin(), frame.end());
    out.quality.push_back(q);
  });
  std::mt19937_64 random(seed);
  for (size_t at = 0; at < symbols.size();) {
    const size_t n = std::min(symbols.size() - at,
                              std::uniform_int_distribution<size_t>(1, most)(random));
    decoder.Symbols(std::span<const int8_t>(symbols.data() + at, n));
    at += n;
  }
  decoder.Flush();
  out.figures = decoder.Figures();
  return out;
}

// How many of `sent` came back. Every frame that came back must be one that was sent,
// whole, and after the one before it: a damaged or repeated frame fails the test.
size_t Recovered(const decoded& d, const std::vector<uint8_t>& sent) {
  const size_t count = sent.size() / kFrame;
  size_t next = 0, found = 0;
  for (const auto& frame : d.frames) {
    EXPECT_EQ(frame.size(), kFrame);
    size_t i = next;
    while (i < count && std::memcmp(frame.data(), sent.data() + i * kFrame, kFrame) != 0) ++i;
    EXPECT_LT(i, count) << "a frame came back that was never sent, or out of order";
    if (i >= count) break;
    next = i + 1;
    ++found;
  }
  return found;
}

struct stream_case {
  const char* downlink;  // input: whose frames and line code
  bool invert;           // input: the carrier's phase turned by 180 degrees
  double esn0_db;        // input
  size_t frames;         // input
  size_t lead;           // input: symbols before the first marker
  size_t least;          // expected: at least this many frames back
};

class ChannelStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(ChannelStream, GivesBackTheFramesSent) {
  const stream_case& c = GetParam();
  const auto* link = FindDownlink(c.downlink);
  ASSERT_NE(link, nullptr);
  const std::vector<uint8_t> sent = Frames(c.downlink, c.frames);
  signalgen::soft_options options = signalgen::OptionsFor(*link);
  options.invert = c.invert;
  options.esn0_db = c.esn0_db;
  options.lead_symbols = c.lead;
  options.seed = 11 + c.lead;
  const std::vector<uint8_t> coded = signalgen::CodedBits(sent, c.frames, options);
  const decoded d = Decode(signalgen::SoftSymbols(coded, options), link->code);
  EXPECT_GE(Recovered(d, sent), c.least);
  EXPECT_EQ(d.figures.frames, d.frames.size());
  EXPECT_EQ(d.figures.nrz_m, link->code == line_code::nrz_m);
  if (link->code == line_code::nrz_l) {
    EXPECT_EQ(d.figures.inverted, c.invert);
  }
  EXPECT_TRUE(d.figures.locked);
  EXPECT_EQ(d.figures.lock_changes, 1u);
  EXPECT_EQ(d.figures.phase_changes, 0u);
  if (!std::isinf(c.esn0_db)) {
    // The estimate from the moments of the symbols, near the noise the generator added.
    EXPECT_NEAR(d.figures.esn0_db, c.esn0_db, 0.6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Downlinks, ChannelStream,
    ::testing::Values(
        // Clean streams: every frame, also the first, whatever comes before it.
        stream_case{"goes-hrit", false, INFINITY, 40, 0, 40},
        stream_case{"goes-hrit", true, INFINITY, 40, 12345, 40},
        stream_case{"gk2a-lrit", false, INFINITY, 40, 777, 40},
        stream_case{"gk2a-lrit", true, INFINITY, 40, 1, 40},
        // 6 dB: every frame.
        stream_case{"goes-hrit", false, 6, 60, 5000, 60},
        stream_case{"gk2a-lrit", true, 6, 60, 5001, 60},
        // 0 dB, both phases, both line codes: at least 99 % (all of these 100 but one).
        stream_case{"goes-hrit", false, 0, 100, 3000, 99},
        stream_case{"goes-hrit", true, 0, 100, 3001, 99},
        stream_case{"gk2a-lrit", false, 0, 100, 3002, 99},
        stream_case{"gk2a-lrit", true, 0, 100, 3003, 99}),
    [](const ::testing::TestParamInfo<stream_case>& param) {
      const stream_case& c = param.param;
      std::string name = std::string(c.downlink) + (c.invert ? "_inverted_" : "_upright_") +
                         (std::isinf(c.esn0_db) ? std::string("clean")
                                                : std::to_string(static_cast<int>(c.esn0_db)) + "dB");
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Noise alone never gives a frame: a marker found by chance is not followed by another,
// and a codeblock of noise is beyond correction.
TEST(ChannelDecoder, NoiseAloneGivesNoFrame) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> noise(0, 40);
  std::vector<int8_t> symbols(40 * kCaduSymbols);
  for (int8_t& s : symbols) s = static_cast<int8_t>(std::clamp(std::lround(noise(random)), -127L, 127L));
  const decoded d = Decode(symbols, line_code::nrz_l);
  EXPECT_TRUE(d.frames.empty());
  EXPECT_FALSE(d.figures.locked);
  EXPECT_EQ(d.figures.symbols, symbols.size());
}

// The stream as a demodulator hands it over when the signal fades, slips or turns: a
// fade loses the lock, which comes back with the signal; a lost symbol moves the markers
// by one, which the lock follows; an NRZ-L carrier turned by 180 degrees is taken after a
// few markers, and the frames on both sides come back, none of them complemented (the
// Reed-Solomon code passes a complemented codeblock: only the marker tells).
TEST(ChannelDecoder, LockFollowsFadesSlipsAndTurns) {
  const auto* link = FindDownlink("gk2a-lrit");
  const std::vector<uint8_t> sent = Frames("gk2a-lrit", 60);
  signalgen::soft_options options = signalgen::OptionsFor(*link);
  options.esn0_db = 4;
  const std::vector<int8_t> clean =
      signalgen::SoftSymbols(signalgen::CodedBits(sent, 60, options), options);

  {  // A fade: 8 CADUs of noise in place of frames 20 to 27.
    std::vector<int8_t> faded = clean;
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0, 30);
    for (size_t i = 20 * kCaduSymbols; i < 28 * kCaduSymbols; ++i)
      faded[i] = static_cast<int8_t>(std::clamp(std::lround(noise(random)), -127L, 127L));
    const decoded d = Decode(faded, link->code);
    EXPECT_GE(Recovered(d, sent), 60u - 8u - 2u);
    EXPECT_EQ(d.figures.lock_changes, 3u);  // locked, lost, locked again
    EXPECT_TRUE(d.figures.locked);
  }
  {  // A slip: one symbol of frame 30 lost.
    std::vector<int8_t> slipped = clean;
    slipped.erase(slipped.begin() + static_cast<std::ptrdiff_t>(30 * kCaduSymbols + 5000));
    const decoded d = Decode(slipped, link->code);
    EXPECT_GE(Recovered(d, sent), 59u);
    EXPECT_EQ(d.figures.lock_changes, 1u);
  }
  {  // A turn: every symbol from frame 25 on negated.
    std::vector<int8_t> turned = clean;
    for (size_t i = 25 * kCaduSymbols; i < turned.size(); ++i)
      turned[i] = static_cast<int8_t>(-turned[i]);
    const decoded d = Decode(turned, link->code);
    EXPECT_GE(Recovered(d, sent), 59u);
    EXPECT_EQ(d.figures.phase_changes, 1u);
    EXPECT_TRUE(d.figures.inverted);
    EXPECT_EQ(d.figures.lock_changes, 1u);
  }
  {  // Markers lost in noise, two in a row: the flywheel carries the lock through them
    // and their frames, whose codeblocks are whole, come back.
    std::vector<int8_t> lost = clean;
    std::mt19937_64 random(9);
    std::uniform_int_distribution<int> noise(-127, 127);
    for (size_t frame : {25u, 26u})
      for (size_t i = frame * kCaduSymbols; i < frame * kCaduSymbols + 64; ++i)
        lost[i] = static_cast<int8_t>(noise(random));
    const decoded d = Decode(lost, link->code);
    EXPECT_EQ(Recovered(d, sent), 60u);
    EXPECT_EQ(d.figures.phase_changes, 0u);
    EXPECT_EQ(d.figures.lock_changes, 1u);
  }
}

// The corrections told per frame are the channel's errors: each frame's Viterbi count is
// the number of symbols whose sign the noise turned, and a clean stream has none.
TEST(ChannelDecoder, CorrectionsCountTheChannelsErrors) {
  const auto* link = FindDownlink("goes-hrit");
  const std::vector<uint8_t> sent = Frames("goes-hrit", 20);
  signalgen::soft_options options = signalgen::OptionsFor(*link);
  const std::vector<uint8_t> coded = signalgen::CodedBits(sent, 20, options);
  const decoded clean = Decode(signalgen::SoftSymbols(coded, options), link->code);
  ASSERT_EQ(clean.frames.size(), 20u);
  EXPECT_EQ(clean.figures.viterbi_corrected, 0u);
  EXPECT_EQ(clean.figures.rs_corrected, 0u);

  options.esn0_db = 3;
  const std::vector<int8_t> noisy = signalgen::SoftSymbols(coded, options);
  const decoded d = Decode(noisy, link->code);
  ASSERT_EQ(Recovered(d, sent), 20u);
  // Frame 10's symbols turned by the noise (a 0 symbol counts as turned).
  unsigned turned = 0;
  for (size_t i = 10 * kCaduSymbols; i < 11 * kCaduSymbols; ++i)
    turned += noisy[i] == 0 || (noisy[i] < 0) != (coded[i] != 0);
  EXPECT_GT(turned, 100u);
  EXPECT_EQ(d.quality[10].viterbi_corrected, turned);
}

}  // namespace
