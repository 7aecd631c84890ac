// What touched a rebuilt file on its way from the link to the disk, and the words the
// programs report it in.
#pragma once

#include <cstdint>
#include <string>

// Set from the frame and packet path and by file output, reported when the file ends.
enum damage_kind : uint32_t {
  DAMAGE_FRAMES_LOST = 1,     // frames of the channel went missing while it was written
  DAMAGE_CRC = 2,             // a packet of it failed its CRC
  DAMAGE_PACKETS_LOST = 4,    // the packet sequence count skipped packets of it
  DAMAGE_CUT_SHORT = 8,       // a packet of it ended before its data field was whole
  DAMAGE_DECOMPRESSION = 16,  // a Rice packet of it failed to decompress
};

namespace lrit {

// The damage_kind bits in words, such as "frames lost, CRC failed, decompression failed".
std::string DamageText(uint32_t damage);

}  // namespace lrit
