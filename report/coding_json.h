// The channel decoder's figures as JSON, the same in --stats and the station's status.
#pragma once

#include <nlohmann/json.hpp>

#include "coding/link_figures.h"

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

}  // namespace lrit
