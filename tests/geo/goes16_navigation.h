// The navigation of the real GOES-16 full disk in tests/data: CFAC, LFAC, COFF and LOFF
// as its segment's navigation record gives them, LOFF made image-wide with the
// segment's first line (segment identification record), and the image's size.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "geo/navigation.h"
#include "headers/bytes.h"
#include "headers/headers.h"

namespace lrit::geo::testing {

struct goes16_image {
  navigation_record record;
  std::string projection;
  int columns = 0, lines = 0;
};

inline goes16_image Goes16FullDisk() {
  std::ifstream in(std::string(LRIT_TEST_DATA_DIR) + "/goes16-abi-c14-segment008.lrit",
                   std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  goes16_image image;
  if (bytes.size() < PRIMARY_HEADER_SIZE) return image;
  int32_t cfac = 0, lfac = 0, coff = 0, loff = 0;
  uint32_t start_line = 0;
  const Status walked =
      WalkHeaderRecords(bytes, Be32(bytes.data() + 4), walk_policy::strict,
                        [&](const header_record& r, std::span<const uint8_t> b) {
                          const uint8_t* p = b.data();
                          if (r.type == NAVIGATION_HEADER && b.size() >= NAVIGATION_SIZE) {
                            image.projection.assign(reinterpret_cast<const char*>(p + 3), 32);
                            cfac = static_cast<int32_t>(Be32(p + 35));
                            lfac = static_cast<int32_t>(Be32(p + 39));
                            coff = static_cast<int32_t>(Be32(p + 43));
                            loff = static_cast<int32_t>(Be32(p + 47));
                          } else if (r.type == SEGMENT_ID_HEADER && b.size() >= NOAA_SEGMENT_SIZE) {
                            // image id, sequence, start column, start line, max segment, max
                            // column, max row
                            start_line = Be16(p + 9);
                            image.columns = Be16(p + 13);
                            image.lines = Be16(p + 15);
                          }
                          return Status{};
                        });
  if (!walked.ok()) return image;
  std::string why;
  if (auto record = MakeRecord(image.projection, cfac, lfac, coff,
                               loff + static_cast<int32_t>(start_line), why)) {
    image.record = *record;
  }
  return image;
}

}  // namespace lrit::geo::testing
