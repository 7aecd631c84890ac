/*
 * Turns a set of damage bits into one comma-separated phrase in table order: 3 gives "frames lost,
 * CRC failed", 0 an empty text, and bits without an entry add nothing.
 */
#include "common/damage.h"

#include <utility>

namespace lrit {

std::string DamageText(uint32_t damage) {
  static constexpr std::pair<uint32_t, const char*> kWords[] = {
      {DAMAGE_FRAMES_LOST, "frames lost"},
      {DAMAGE_CRC, "CRC failed"},
      {DAMAGE_PACKETS_LOST, "packets lost"},
      {DAMAGE_CUT_SHORT, "packet cut short"},
      {DAMAGE_DECOMPRESSION, "decompression failed"},
  };
  std::string text;
  for (const auto& [bit, word] : kWords) {
    if ((damage & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

}  // namespace lrit
