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
// A recording that ends within the records looked at is detected only as a whole number
// of records of a format that fits: so few headers cannot outvote a wrong reading, and a
// fragment at the end says the size is wrong. Two VCDUs and 300 bytes (2084 bytes) read
// as two 1024-byte units fit that format's checks (the first header is true, the second
// record's first byte carries version 01 one time in four), and would be decoded as one
// unit made of the halves of two frames. A recording of one whole unit or two whole VCDUs
// is detected; one with a fragment needs --format.
// The format the first bytes of `input` (up to DETECT_BYTES of them, `at_end` when the
// recording ends there) look like, said on standard error; null with a message when none
// fits, or when the recording is too short to tell (no whole record, or none of the
// formats that fit divides it). The message names the formats --format would take.
const format_info* DetectFormat(const uint8_t* data, size_t size, bool at_end, const char* input);

// Whether the first bytes of `input` may be records of `format`, chosen by the user. When
// almost no frame carries VCDU version 01, no spacecraft id holds steady, or (CADUs)
// almost no record starts with the sync marker, says so, names the format the bytes do
// look like if any, and returns false. Too few records to judge pass.
bool CheckFormat(const uint8_t* data, size_t size, const format_info& format, const char* input);

}  // namespace lrit
