// What the channel decoder tells about the link: the figures an owner aligning a dish
// watches, kept as counters and published as snapshots like the frame counters.
#pragma once

#include <cmath>
#include <cstdint>

namespace lrit::coding {

struct link_figures {
  uint64_t symbols = 0;            // coded soft symbols taken
  uint64_t frames = 0;             // frames that the Reed-Solomon code passed, handed on
  uint64_t frames_failed = 0;      // codeblocks it could not correct: dropped, never passed on
  uint64_t viterbi_corrected = 0;  // coded symbols the Viterbi decoder corrected, in all
  uint64_t rs_corrected = 0;       // Reed-Solomon symbols corrected, in all
  unsigned last_viterbi_corrected = 0;  // of the latest frame
  unsigned last_rs_corrected = 0;       // of the latest frame
  double esn0_db = NAN;            // Es/N0 per coded symbol, over the latest frames' symbols
  bool locked = false;             // frame sync holds
  uint64_t lock_changes = 0;       // locks gained and lost
  double last_lock_change = 0;     // when (seconds since 1970), 0 never
  uint64_t phase_changes = 0;      // 180-degree turns of the carrier taken (NRZ-L)
  bool nrz_m = false;              // the line code the markers showed
  bool inverted = false;           // the carrier's phase: symbols arrive negated (NRZ-L)
};

// Es/N0 from the second and fourth moments of BPSK soft symbols in Gaussian noise
// (the M2M4 estimator: for real BPSK of amplitude A in noise of variance s2,
// M2 = A^2 + s2 and M4 = A^4 + 6 A^2 s2 + 3 s2^2), per coded symbol with N0 = 2 s2.
// NaN when the moments do not fit a signal (too few symbols, or noise only).
inline double EsN0FromMoments(double m2, double m4) {
  const double a4 = (3 * m2 * m2 - m4) / 2;
  if (!(a4 > 0)) return NAN;
  const double signal = std::sqrt(a4);
  const double noise = m2 - signal;
  if (!(noise > 0)) return 99.0;  // no noise to measure: as good as the quantiser gives
  return 10 * std::log10(signal / (2 * noise));
}

}  // namespace lrit::coding
