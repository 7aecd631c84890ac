// A BPSK modulator for tests and benchmarks: coded bits (0/1) to complex samples with a
// root-raised-cosine pulse, carrier offset and drift, symbol clock error and AWGN, and the
// IQ file formats the sources read.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "demod/sample_format.h"

namespace lrit::modulate {

struct modulation {
  double sample_rate = 2.4e6;
  double symbol_rate = 927e3;
  double roll_off = 0.3;
  double carrier_hz = 0;        // offset at the first sample
  double drift_hz_per_s = 0;
  double clock_ppm = 0;         // + = the transmitter's symbol clock runs fast
  double esn0_db = 1e9;         // huge: no noise
  double phase = 0.7;           // carrier phase at the first sample, radians
  uint64_t seed = 1;            // of the noise
  // Samples of silence (noise only) before the first symbol.
  std::size_t lead_in = 0;
};

// Bit 0 as +1, bit 1 as -1; the signal has unit mean power, the noise a complex variance
// of (samples per symbol) / (Es/N0). Returns every sample while a symbol contributes.
std::vector<std::complex<float>> Modulate(std::span<const uint8_t> bits, const modulation& m);

// Seeded random coded bits.
std::vector<uint8_t> RandomBits(std::size_t count, uint64_t seed);

// Samples to a file format's bytes; `scale` maps amplitude 1 to scale * full scale.
std::vector<uint8_t> ToFormat(std::span<const std::complex<float>> samples,
                              demod::sample_format format, float scale);

}  // namespace lrit::modulate
