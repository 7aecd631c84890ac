/*
 * Turns interleaved I/Q bytes into complex floats, and format names into enumerators and back.
 * ConvertSamples counts samples by the width from BytesPerSample, so the two must agree for each
 * format.
 */
#include "demod/sample_format.h"

#include <algorithm>
#include <cstring>

namespace lrit::demod {

std::optional<sample_format> ParseSampleFormat(std::string_view name) {
  if (name == "cs8") return sample_format::cs8;
  if (name == "cu8") return sample_format::cu8;
  if (name == "cs16") return sample_format::cs16;
  if (name == "cf32") return sample_format::cf32;
  return std::nullopt;
}

const char* SampleFormatName(sample_format format) {
  switch (format) {
    case sample_format::cs8: return "cs8";
    case sample_format::cu8: return "cu8";
    case sample_format::cs16: return "cs16";
    case sample_format::cf32: return "cf32";
  }
  return "?";
}

std::size_t BytesPerSample(sample_format format) {
  switch (format) {
    case sample_format::cs8:
    case sample_format::cu8: return 2;
    case sample_format::cs16: return 4;
    case sample_format::cf32: return 8;
  }
  return 8;
}

std::size_t ConvertSamples(sample_format format, std::span<const uint8_t> bytes,
                           std::span<std::complex<float>> out) {
  // Rounds down to whole samples and to the room in out: 11 bytes of cs16 give 2 samples, and the
  // 3 bytes left over stay with the caller.
  const std::size_t n = std::min(bytes.size() / BytesPerSample(format), out.size());
  const uint8_t* b = bytes.data();
  switch (format) {
    case sample_format::cs8:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = {static_cast<int8_t>(b[2 * i]) * (1.0f / 128),
                  static_cast<int8_t>(b[2 * i + 1]) * (1.0f / 128)};
      break;
    case sample_format::cu8:
      // No byte maps to exact zero: 127 and 128 give about -0.004 and 0.004.
      for (std::size_t i = 0; i < n; ++i)
        out[i] = {(b[2 * i] - 127.5f) * (1.0f / 127.5f), (b[2 * i + 1] - 127.5f) * (1.0f / 127.5f)};
      break;
    case sample_format::cs16:
      // The bytes are joined in a wider int and the cast to int16_t restores the sign: 0x00 0x80
      // joins to 32768, becomes -32768 and gives -1.0.
      for (std::size_t i = 0; i < n; ++i) {
        // Little-endian on the wire whatever this processor is.
        const auto re = static_cast<int16_t>(b[4 * i] | b[4 * i + 1] << 8);
        const auto im = static_cast<int16_t>(b[4 * i + 2] | b[4 * i + 3] << 8);
        out[i] = {re * (1.0f / 32768), im * (1.0f / 32768)};
      }
      break;
    case sample_format::cf32:
      // Copied without scaling, in the processor's own byte order; memcpy asks no alignment of the
      // byte buffer.
      std::memcpy(out.data(), b, n * 8);
      break;
  }
  return n;
}

}  // namespace lrit::demod
