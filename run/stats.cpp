/*
 * Hands the figures to the JSON writer and returns its status unchanged.
 */
#include "report/stats_json.h"
#include "run/parts.h"

namespace lrit {

Status WriteStatsFile(const std::string& path, const input_figures& figures, bool finished) {
  return WriteStats(path.c_str(), figures, finished);
}

}  // namespace lrit
