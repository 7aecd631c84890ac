// The channel decoder's and the demodulator's figures as JSON, the same in --stats and
// the station's status.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>

#include "coding/link_figures.h"
#include "report/summary.h"

namespace lrit {

inline nlohmann::json CodingJson(const coding::link_figures& c) {
  return {{"symbols", c.symbols},
          {"frames", c.frames},
          {"frames_failed", c.frames_failed},
          {"viterbi_corrected", c.viterbi_corrected},
          {"rs_corrected", c.rs_corrected},
          {"last_frame", {{"viterbi_corrected", c.last_viterbi_corrected},
                          {"rs_corrected", c.last_rs_corrected}}},
          // NaN (no frame yet) becomes null.
          {"esn0_db", c.esn0_db},
          {"locked", c.locked},
          {"lock_changes", c.lock_changes},
          {"phase_changes", c.phase_changes},
          {"line_code", c.nrz_m ? "nrz-m" : "nrz-l"},
          {"inverted", c.inverted}};
}

// The demodulator's figures without the constellation and spectrum (the station serves
// those).
inline nlohmann::json SignalJson(const signal_figures& g) {
  return {{"lock", g.lock},
          {"carrier_offset_hz", g.carrier_offset_hz},
          // -inf (no reading yet) becomes null.
          {"esn0_db", std::isfinite(g.esn0_db) ? nlohmann::json(g.esn0_db) : nlohmann::json()},
          {"timing_error", g.timing_error},
          {"clock_offset_ppm", g.clock_offset_ppm},
          {"agc_gain_db", g.agc_gain_db},
          {"samples", g.samples},
          {"symbols", g.symbols},
          {"overruns", g.overruns},
          {"device_overflows", g.device_overflows},
          {"reopens", g.reopens},
          {"acquisitions", g.acquisitions},
          {"sample_rate", g.sample_rate}};
}

}  // namespace lrit
