/*
 * Turns transfer frames into noisy soft symbols in two calls: CodedBits builds the CADUs, applies
 * the line code and convolutionally encodes the result, and SoftSymbols maps those bits to int8
 * values. Both should get the same options, since each reads its own part of them. No state
 * outlives a call: the random generators are local and seeded from the options, so equal input
 * gives equal output. RealFrames supplies frames to start from, either cut from a recording or
 * rebuilt by compressing and multiplexing a stored image.
 */
#include "devtools/signal/signalgen.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

#include "coding/randomizer.h"
#include "coding/reed_solomon.h"
#include "devtools/lritgen/lritgen.h"
#include "devtools/sample/imagery.h"

namespace signalgen {

soft_options OptionsFor(const lrit::coding::downlink& link) {
  soft_options options;
  options.code = link.code;
  return options;
}

std::vector<uint8_t> Cadus(std::span<const uint8_t> frames, size_t frame_count) {
  // A count beyond the data is lowered to the whole frames present, and a partial frame at the end
  // is ignored.
  frame_count = std::min(frame_count, frames.size() / kFrameSize);
  std::vector<uint8_t> out(frame_count * kCaduSize);
  for (size_t f = 0; f < frame_count; ++f) {
    uint8_t* cadu = out.data() + f * kCaduSize;
    std::copy(std::begin(kSyncMarker), std::end(kSyncMarker), cadu);
    std::copy_n(frames.data() + f * kFrameSize, kFrameSize, cadu + 4);
    // The span leaves out the 4 marker bytes, which must stay unrandomized for a receiver to find
    // them. Parity is computed first and randomized along with the data, so a receiver undoes the
    // two in reverse order. The randomizer XORs a fixed sequence, so the derandomizing call also
    // applies it.
    const std::span<uint8_t> block(cadu + 4, kCodeblockSize);
    lrit::coding::EncodeCodeblock(block, kInterleave);
    lrit::coding::Derandomize(block);
  }
  return out;
}

std::vector<uint8_t> NrzmEncode(std::span<const uint8_t> bits, bool level) {
  std::vector<uint8_t> out(bits.size());
  uint8_t l = level;
  // Bits 1 0 1 1 from level 0 give levels 1 1 0 1.
  for (size_t i = 0; i < bits.size(); ++i) out[i] = l ^= bits[i] & 1;
  return out;
}

// Each bit is the difference of two neighbouring levels, so a wrong starting level, or a stream
// inverted throughout, spoils at most the first bit.
std::vector<uint8_t> NrzmDecode(std::span<const uint8_t> levels, bool level) {
  std::vector<uint8_t> out(levels.size());
  uint8_t previous = level;
  for (size_t i = 0; i < levels.size(); ++i) {
    out[i] = (levels[i] & 1) ^ previous;
    previous = levels[i] & 1;
  }
  return out;
}

std::vector<uint8_t> ConvolutionalEncode(std::span<const uint8_t> bits) {
  // The register holds the newest bit in its most significant place (bit 6) and the one
  // six bits back in bit 0, as the octal generators are written: 171 = 1 111 001 takes
  // the new bit and the last 1, 2, 3 and 6; 133 = 1 011 011 the new bit and the last 2, 3,
  // 5 and 6.
  constexpr unsigned kG1 = 0171, kG2 = 0133;
  std::vector<uint8_t> out(2 * bits.size());
  unsigned reg = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    // The shift drops the oldest bit, so the register never exceeds 7 bits. From zero, a 1 gives
    // reg 1000000 and the pair 1 1; a 0 after it gives 0100000 and the pair 1 0, as only G1 taps
    // that place.
    reg = (reg >> 1) | (static_cast<unsigned>(bits[i] & 1) << 6);
    out[2 * i] = static_cast<uint8_t>(std::popcount(reg & kG1) & 1);
    out[2 * i + 1] = static_cast<uint8_t>(std::popcount(reg & kG2) & 1);
  }
  return out;
}

std::vector<uint8_t> Unpack(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> bits(bytes.size() * 8);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
  return bits;
}

std::vector<uint8_t> Pack(std::span<const uint8_t> bits) {
  // Rounded up to whole bytes, with the unused low bits of the last one zero: bits 1 0 1 pack to
  // 0xA0.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (bits[i] & 1) << (7 - i % 8));
  return bytes;
}

std::vector<uint8_t> CodedBits(std::span<const uint8_t> frames, size_t frame_count,
                               const soft_options& options) {
  // The lead: random line bits; with NRZ-M its last level is the one the CADUs start from.
  const size_t lead_bits = (options.lead_symbols + 1) / 2;
  std::vector<uint8_t> bits(lead_bits);
  // The XOR gives the lead a sequence of its own; with the bare seed it would draw the same
  // numbers as the noise in SoftSymbols.
  std::mt19937_64 rng(options.seed ^ 0x5eed1ead5eed1eadull);
  for (uint8_t& b : bits) b = static_cast<uint8_t>(rng() >> 63);
  std::vector<uint8_t> cadu_bits = Unpack(Cadus(frames, frame_count));
  if (options.code == lrit::coding::line_code::nrz_m) {
    // The lead bits are already line levels and are not encoded. Forcing the last one makes the
    // lead end on the level from which NrzmEncode starts.
    if (!bits.empty()) bits.back() = options.nrzm_level;
    cadu_bits = NrzmEncode(cadu_bits, options.nrzm_level);
  }
  // Joined before the convolutional code, so that its register carries the last lead bits into the
  // first marker.
  bits.insert(bits.end(), cadu_bits.begin(), cadu_bits.end());
  std::vector<uint8_t> coded = ConvolutionalEncode(bits);
  // An odd lead: the stream starts on the second symbol of a pair.
  if (options.lead_symbols % 2 == 1) coded.erase(coded.begin());
  return coded;
}

std::vector<int8_t> SoftSymbols(std::span<const uint8_t> coded_bits, const soft_options& options) {
  const double a = options.invert ? -options.amplitude : options.amplitude;
  const bool noisy = std::isfinite(options.esn0_db);
  // With amplitude 32, 0 dB gives 32 / sqrt(2), about 22.6, and 10 dB about 7.2.
  const double sigma =
      noisy ? options.amplitude / std::sqrt(2.0 * std::pow(10.0, options.esn0_db / 10.0)) : 0.0;
  std::mt19937_64 rng(options.seed);
  // Box-Muller from the 64-bit Mersenne Twister (its output is fixed by the C++ standard,
  // unlike std::normal_distribution's): the same seed gives the same noise everywhere.
  auto uniform = [&rng] { return (static_cast<double>(rng() >> 11) + 0.5) * 0x1p-53; };
  // Each pair of uniform draws yields two independent normal values; the second is kept here for
  // the next call.
  double spare = 0.0;
  bool have_spare = false;
  auto gaussian = [&] {
    if (have_spare) {
      have_spare = false;
      return spare;
    }
    // The radius and the angle are drawn in separate statements to fix their order, which the
    // repeatable noise depends on.
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double phi = 2.0 * std::numbers::pi * uniform();
    spare = r * std::sin(phi);
    have_spare = true;
    return r * std::cos(phi);
  };
  std::vector<int8_t> out(coded_bits.size());
  for (size_t i = 0; i < coded_bits.size(); ++i) {
    double v = (coded_bits[i] & 1) ? -a : a;
    if (noisy) v += sigma * gaussian();
    // Clamped before the cast, which would otherwise wrap: -132 becomes -127. Leaving out -128
    // keeps the range symmetric.
    out[i] = static_cast<int8_t>(std::clamp(std::lround(v), -127L, 127L));
  }
  return out;
}

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The GOES-16 segment as the GOES-R downlinks carry it.
std::vector<uint8_t> GoesFrames(size_t count, const std::filesystem::path& data_dir) {
  constexpr size_t kColumns = 5424, kLines = 339;
  const std::vector<uint8_t> real = ReadFile(data_dir / "goes16-abi-c14-segment008.lrit");
  if (real.size() < 16) return {};
  const size_t header = static_cast<size_t>(real[4]) << 24 | static_cast<size_t>(real[5]) << 16 |
                        static_cast<size_t>(real[6]) << 8 | real[7];
  // The size must match exactly, one byte a pixel, because the loop below indexes all 339 lines
  // unchecked.
  if (header < 16 || real.size() != header + kColumns * kLines) return {};
  std::vector<lritgen::Bytes> records;
  for (size_t at = 16; at + 3 <= header;) {
    const size_t length = static_cast<size_t>(real[at + 1]) << 8 | real[at + 2];
    // A record's length includes its own 3 leading bytes; a smaller value, such as 0, would keep
    // the walk from advancing.
    if (length < 3 || at + length > header) break;
    records.emplace_back(real.begin() + static_cast<long>(at), real.begin() + static_cast<long>(at + length));
    at += length;
  }
  const sample::RiceParams params{177, 32, 1};  // the file's own record 131
  // The first slot is held for the header, which needs the compressed total and so is filled in
  // after the lines.
  std::vector<lritgen::Bytes> segments(1);
  std::vector<uint32_t> line(kColumns);
  size_t coded = 0;
  // Every line, whatever the count: the first frames are the same for any count.
  for (size_t y = 0; y < kLines; ++y) {
    for (size_t x = 0; x < kColumns; ++x) line[x] = real[header + y * kColumns + x];
    segments.push_back(sample::RiceEncodeLines(line.data(), kColumns, 1, 8, params));
    coded += segments.back().size();
  }
  segments[0] = lritgen::HeaderArea(0, records, coded);
  lritgen::Multiplexer mux;
  uint16_t seq = 0;
  for (const lritgen::Bytes& p : lritgen::PacketizeSegments(segments, 1, seq)) mux.Add(1, p);
  std::vector<uint8_t> frames;
  for (const lritgen::Unit& unit : mux.DrainAll()) {
    // Tested before appending, so a count of 0 gives no frames.
    if (frames.size() / kFrameSize == count) break;
    frames.insert(frames.end(), unit.begin(), unit.begin() + kFrameSize);
  }
  return frames;
}

}  // namespace

std::vector<uint8_t> RealFrames(std::string_view downlink, size_t count,
                                const std::filesystem::path& data_dir) {
  if (downlink == "gk2a-lrit") {
    std::vector<uint8_t> frames = ReadFile(data_dir / "gk2a-lrit-20190722.vcdu");
    // 2000 bytes with a count of 5 hold 2 whole frames, so 1784 bytes stay; an unreadable file
    // stays empty.
    frames.resize(std::min(frames.size() / kFrameSize, count) * kFrameSize);
    return frames;
  }
  if (downlink == "goes-hrit" || downlink == "goes-lrit") return GoesFrames(count, data_dir);
  return {};
}

}  // namespace signalgen
