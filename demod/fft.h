// A small in-place radix-2 FFT: the coarse carrier search and the spectrum snapshot take
// one every few thousand samples, far from the sample path's cost, so no library is
// worth its dependency here.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace lrit::demod {

class Fft {
 public:
  // `size` a power of two.
  explicit Fft(std::size_t size);
  std::size_t Size() const { return size_; }
  // Forward transform, X[k] = sum x[n] exp(-2 pi i k n / N), in place.
  void Forward(std::span<std::complex<float>> data) const;

 private:
  std::size_t size_;
  std::vector<std::complex<float>> twiddles_;
  std::vector<std::size_t> reversed_;
};

}  // namespace lrit::demod
