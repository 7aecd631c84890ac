// What the demodulator's tests and benchmark share: a sink that keeps the soft symbols, a
// scratch directory, and the comparison of hard decisions with the transmitted bits
// (unknown delay, either polarity).
#pragma once

#include <stdlib.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <span>
#include <vector>

#include "coding/soft_symbols.h"

namespace lrit::demod_test {

// A directory of its own for a test's files, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string name = (std::filesystem::temp_directory_path() / "lrit-demod-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class KeepSymbols : public coding::SoftSymbolSink {
 public:
  void Symbols(std::span<const int8_t> symbols) override {
    soft.insert(soft.end(), symbols.begin(), symbols.end());
  }
  std::vector<int8_t> soft;
};

struct comparison {
  bool found = false;     // the symbols were found among the bits
  long delay = 0;         // bit index = symbol index + delay
  bool inverted = false;  // 180 degrees off
  std::size_t compared = 0, errors = 0;
};

// Finds where the symbols sit among `bits` (a 256-symbol probe from the end of the
// symbols, which only the right delay and polarity match in 3 of 4 places or more even at
// -1 dB Es/N0; chance gives half), then counts errors over the symbols [from, end).
inline comparison Compare(std::span<const int8_t> soft, std::span<const uint8_t> bits,
                          std::size_t from = 0) {
  comparison c;
  constexpr std::size_t kProbe = 256, kNeed = 192;
  if (soft.size() < from + kProbe + 100) return c;
  const std::size_t probe = soft.size() - kProbe - 50;
  std::size_t best_agree = 0;
  long best_k = -1;
  bool best_inv = false;
  for (std::size_t k = 0; k + kProbe <= bits.size(); ++k) {
    std::size_t agree = 0, i = 0;
    for (; i < kProbe; ++i) {
      agree += (soft[probe + i] < 0) == (bits[k + i] != 0);
      // Neither polarity can reach kNeed any more: the next candidate.
      if (agree > kProbe - kNeed && i + 1 - agree > kProbe - kNeed) break;
    }
    if (i < kProbe) continue;
    const std::size_t score = std::max(agree, kProbe - agree);
    if (score > best_agree) {
      best_agree = score;
      best_k = static_cast<long>(k);
      best_inv = agree < kProbe / 2;
    }
  }
  if (best_agree < kNeed) return c;
  c.found = true;
  c.delay = best_k - static_cast<long>(probe);
  c.inverted = best_inv;
  for (std::size_t j = from; j < soft.size(); ++j) {
    const long k = static_cast<long>(j) + c.delay;
    if (k < 0 || k >= static_cast<long>(bits.size())) continue;
    const bool one = soft[j] < 0;
    const bool error = (one != (bits[static_cast<std::size_t>(k)] != 0)) != c.inverted;
    ++c.compared;
    c.errors += error;
  }
  return c;
}

}  // namespace lrit::demod_test
