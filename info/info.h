// What lrit-info says about one LRIT file: every header record decoded, the data field's
// length against what the headers promise, and the first fault found.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "headers/headers.h"

namespace lrit {

struct file_info {
  std::string path;
  std::vector<uint8_t> head;  // the header area as far as the file holds it
  lrit_headers headers;
  uint64_t file_size = 0;
  uint64_t data_bytes = 0;           // behind the header area
  uint64_t expected_data_bytes = 0;  // what the headers promise
  bool complete = false;
  std::string error;  // the first fault: a read error or damaged headers
  // With --keys, for an encrypted file: whether the key for its index was given.
  std::optional<bool> key_known;
};

// Inspects the file at `path`. False when it could not be read whole or is damaged
// (`info.error` says why; what could be read is still there).
bool InspectFile(const std::string& path, file_info& info);
// The same for a file already in memory, `bytes` at least its header area.
bool InspectBytes(std::span<const uint8_t> bytes, uint64_t file_size, file_info& info);

// The report as text lines, and as one JSON object (one line).
std::string InfoText(const file_info& info);
std::string InfoJson(const file_info& info);

}  // namespace lrit
