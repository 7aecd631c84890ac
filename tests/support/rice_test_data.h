// Test and benchmark helpers for the Rice decompressor: a bit writer for hand-made
// streams, image generators, and coding with libaec (the independent CCSDS 121.0
// codec) through its public API; encoding goes through the same library as the sample
// recording.
#pragma once

#include <libaec.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "devtools/sample/imagery.h"

namespace rice_test {

// Rice flags word bits as the LRIT Rice compression record carries them.
constexpr int32_t kFlagMsbFirst = 16;
constexpr int32_t kFlagPreprocess = 32;

// Writes a bit stream most significant bit first, the way the coded packets are read.
class BitWriter {
 public:
  // The low `bits` bits of value, most significant first.
  BitWriter& Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      Bit((value >> i) & 1);
    }
    return *this;
  }
  // A fundamental-sequence codeword: `value` zeros, then a one.
  BitWriter& Fs(uint64_t value) {
    for (uint64_t i = 0; i < value; ++i) {
      Bit(0);
    }
    return Bit(1);
  }
  BitWriter& Bit(int bit) {
    if (count_ % 8 == 0) {
      bytes_.push_back(0);
    }
    if (bit) {
      bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    }
    ++count_;
    return *this;
  }
  size_t BitCount() const { return count_; }
  // The stream padded with zero bits to a whole byte.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

inline int BytesPerSample(int n) { return n > 16 ? 4 : n > 8 ? 2 : 1; }

// Samples in the stored form of the decoder's output: 1, 2 or 4 bytes, byte order by
// the flags word.
inline std::vector<uint8_t> StoreSamples(const std::vector<uint32_t>& samples, int n,
                                         bool msbFirst) {
  return sample::StoredSamples(samples.data(), samples.size(), n, msbFirst);
}

enum class ImageKind {
  kFlat,        // constant runs, mostly zero: zero-block runs, remainder of segment
  kLowEntropy,  // values one or two apart: second extension
  kSmooth,      // a random walk: fundamental sequence and split-sample
  kNoisy,       // uniform noise: high k and no compression
};

inline const char* KindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::kFlat: return "flat";
    case ImageKind::kLowEntropy: return "lowentropy";
    case ImageKind::kSmooth: return "smooth";
    case ImageKind::kNoisy: return "noisy";
  }
  return "?";
}

// lines x pixels samples of n bits, row by row.
inline std::vector<uint32_t> MakeImage(ImageKind kind, int n, int pixels, int lines,
                                       uint32_t seed) {
  std::mt19937 rng(seed);
  const uint64_t maxSample = (n >= 32) ? 0xFFFFFFFFull : (1ull << n) - 1;
  std::vector<uint32_t> image(static_cast<size_t>(pixels) * lines);
  auto uniform = [&](uint64_t hi) {  // 0 .. hi
    return static_cast<uint64_t>(std::uniform_int_distribution<uint64_t>(0, hi)(rng));
  };
  int64_t walk = static_cast<int64_t>(uniform(maxSample));
  for (int y = 0; y < lines; ++y) {
    // Flat lines: zero with a few plateaus, so that both zero-block runs of every length
    // and the remainder-of-segment code occur, with and without the predictor.
    uint64_t plateau = 0;
    for (int x = 0; x < pixels; ++x) {
      uint64_t v = 0;
      switch (kind) {
        case ImageKind::kFlat:
          if (uniform(999) < 3) {
            plateau = uniform(2) == 0 ? uniform(maxSample) : 0;
          }
          v = plateau;
          break;
        case ImageKind::kLowEntropy:
          v = (maxSample / 3) + (uniform(15) == 0 ? 1 : 0);
          if (n <= 2) v = uniform(7) == 0;
          break;
        case ImageKind::kSmooth: {
          const int64_t step = static_cast<int64_t>(uniform(16)) - 8;
          walk += step * (n > 12 ? static_cast<int64_t>(1) << (n / 3) : 1);
          if (walk < 0) walk = -walk;
          const int64_t top = static_cast<int64_t>(maxSample);
          if (walk > top) walk = 2 * top - walk;
          if (walk < 0) walk = 0;
          v = static_cast<uint64_t>(walk);
          break;
        }
        case ImageKind::kNoisy:
          v = uniform(maxSample);
          break;
      }
      image[static_cast<size_t>(y) * pixels + x] = static_cast<uint32_t>(v & maxSample);
    }
  }
  return image;
}

// Codes lines x pixels samples as one Rice packet with libaec: each line is one
// reference sample interval of ceil(pixels / J) blocks, padded to whole blocks by
// repeating its last sample.
inline std::vector<uint8_t> EncodeWithLibaec(const std::vector<uint32_t>& image, int n, int j,
                                             int pixels, int lines, int32_t flags) {
  return sample::RiceEncodeLines(image.data(), pixels, lines, n,
                                 {static_cast<uint16_t>(flags), j, lines});
}

// Decodes a packet made by EncodeWithLibaec back with libaec, into `out` (stored form,
// B x J samples per line). Returns the bytes written, or -1 on error.
inline long DecodeWithLibaec(const uint8_t* coded, size_t length, int n, int j, int pixels,
                             int32_t flags, uint8_t* out, size_t outBytes) {
  aec_stream strm{};
  strm.bits_per_sample = static_cast<unsigned>(n);
  strm.block_size = static_cast<unsigned>(j);
  strm.rsi = static_cast<unsigned>((pixels + j - 1) / j);
  strm.flags = ((flags & kFlagMsbFirst) ? AEC_DATA_MSB : 0) |
               ((flags & kFlagPreprocess) ? AEC_DATA_PREPROCESS : 0);
  strm.next_in = coded;
  strm.avail_in = length;
  strm.next_out = out;
  strm.avail_out = outBytes;
  if (aec_buffer_decode(&strm) != AEC_OK) {
    return -1;
  }
  return static_cast<long>(strm.total_out);
}

}  // namespace rice_test
