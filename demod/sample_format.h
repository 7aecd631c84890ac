// The IQ sample formats of SDR tools and recordings, to complex<float>.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lrit::demod {

// cs8: int8 I, Q (HackRF, many recorders); cu8: uint8 I, Q around 127.5 (RTL-SDR,
// rtl_sdr's files); cs16: little-endian int16 I, Q (Airspy, SDRplay); cf32: float I, Q
// (GNU Radio's complex files). Integers map to [-1, 1): v/128, (v-127.5)/127.5, v/32768.
enum class sample_format { cs8, cu8, cs16, cf32 };

std::optional<sample_format> ParseSampleFormat(std::string_view name);
const char* SampleFormatName(sample_format format);
// Bytes of one complex sample.
std::size_t BytesPerSample(sample_format format);

// Converts whole samples of `bytes` (bytes.size() / BytesPerSample of them, at most
// out.size()) and returns how many were written.
std::size_t ConvertSamples(sample_format format, std::span<const uint8_t> bytes,
                           std::span<std::complex<float>> out);

}  // namespace lrit::demod
