// Stands in for --stats in a build without the JSON library (the Windows cross build).
#include "run/parts.h"

namespace lrit {

Status WriteStatsFile(const std::string&, const input_figures&, bool) {
  return Status::Failed("not available in this build (it needs nlohmann-json)");
}

}  // namespace lrit
