// Telling the record format of a recording from its first records, and noticing early
// that a recording does not hold the format the user asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/records.h"

namespace lrit {

// Records looked at: enough that damaged frames cannot sway the verdict, few enough that
// a pipe from a live front-end is judged within seconds.
inline constexpr size_t DETECT_RECORDS = 64;
inline constexpr size_t DETECT_BYTES = DETECT_RECORDS * 1024;

// The format the first bytes of `input` (up to DETECT_BYTES of them, `at_end` when the
// recording ends there) look like, said on standard error; null with a message when none
// fits or there is too little to tell.
const format_info* DetectFormat(const uint8_t* data, size_t size, bool at_end, const char* input);

// Whether the first bytes of `input` may be records of `format`, chosen by the user. When
// almost no frame carries VCDU version 01, no spacecraft id holds steady, or (CADUs)
// almost no record starts with the sync marker, says so, names the format the bytes do
// look like if any, and returns false. Too few records to judge pass.
bool CheckFormat(const uint8_t* data, size_t size, const format_info& format, const char* input);

}  // namespace lrit
