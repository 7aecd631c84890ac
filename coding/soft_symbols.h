// The hand-over between the demodulator and the channel decoder: coded soft symbols.
//
// One int8_t per coded symbol (after the matched filter and symbol timing, before the
// Viterbi decoder), two's complement, positive for a 0 bit and negative for a 1 bit, the
// magnitude the confidence: the convention of goesrecv's soft-bit publisher, so that its
// output, a soft-symbol file and our own demodulator all read the same. 0 is an erasure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lrit::coding {

// Whatever takes soft symbols: the channel decoder, a recording of them, a test.
class SoftSymbolSink {
 public:
  virtual ~SoftSymbolSink() = default;
  // The next symbols of the stream, in order. May be called with any count, also 0.
  virtual void Symbols(std::span<const int8_t> symbols) = 0;
};

// How the bits are carried before the convolutional code: NRZ-L as they are; NRZ-M
// differentially (a 1 bit toggles the level), which makes the stream immune to the
// 180-degree ambiguity of BPSK (GOES-R HRIT).
enum class line_code { nrz_l, nrz_m };

// A downlink's coding and rate, as its operator publishes them.
struct downlink {
  const char* name;      // as --downlink takes it
  double symbol_rate;    // coded symbols per second
  line_code code;
  double roll_off;       // root-raised-cosine roll-off of the transmitted pulse
};

// GOES-R HRIT: 927 ksym/s, NRZ-M (GOES-R HRIT/EMWIN specification); GK-2A LRIT: 128 ksym/s,
// NRZ-L; GOES-R LRIT: 293,883 sym/s, NRZ-L.
inline constexpr downlink DOWNLINKS[] = {
    {"goes-hrit", 927000.0, line_code::nrz_m, 0.3},
    {"gk2a-lrit", 128000.0, line_code::nrz_l, 0.5},
    {"goes-lrit", 293883.0, line_code::nrz_l, 0.5},
};

// The downlink called `name`, or null.
inline const downlink* FindDownlink(std::string_view name) {
  for (const downlink& d : DOWNLINKS)
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace lrit::coding
