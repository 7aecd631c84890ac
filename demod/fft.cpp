/*
 * Precomputes the twiddle factors and bit-reversed indices for one size, so that a transform is a
 * permutation followed by log2(size) passes of butterflies over the caller's span.
 */
#include "demod/fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace lrit::demod {

Fft::Fft(std::size_t size) : size_(size), twiddles_(size / 2), reversed_(size) {
  if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("FFT size not a power of two");
  for (std::size_t k = 0; k < size / 2; ++k) {
    const double a = -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
    twiddles_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b)
      if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
    reversed_[i] = r;
  }
}

void Fft::Forward(std::span<std::complex<float>> data) const {
  if (data.size() != size_) throw std::invalid_argument("FFT input of the wrong size");
  // Bit reversal is its own inverse, so a pair is swapped only from its lower index; swapping from
  // both would undo it.
  for (std::size_t i = 0; i < size_; ++i)
    if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
  for (std::size_t half = 1; half < size_; half *= 2) {
    // The table holds the roots for the full size, so shorter blocks skip through it: for size 8
    // and half 2, stride is 2 and entries 0 and 2 are used.
    const std::size_t stride = size_ / (2 * half);
    for (std::size_t start = 0; start < size_; start += 2 * half) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<float> t = twiddles_[k * stride] * data[start + k + half];
        data[start + k + half] = data[start + k] - t;
        data[start + k] += t;
      }
    }
  }
}

}  // namespace lrit::demod
