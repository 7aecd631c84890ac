// The text records of an LRIT header area read as data: the image data function record
// (type 3), which carries the table from a pixel's count to a physical value (a
// brightness temperature in kelvin, an albedo), and the ancillary text record (type 6),
// a list of "key = value" pairs (GOES-R: the time of the frame start, satellite,
// instrument, channel, region). Both are text from the downlink: every line is bounded
// by the record (at most 64 KiB), anything that does not read as a pair is skipped, and
// nothing here fails on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headers/headers.h"

namespace lrit {

// What an image data function record (LRIT/HRIT Global Specification section 4, header
// type 3) says, in the forms GOES-R and GK-2A send:
//   HALFTONE:=8                      ($HALFTONE in GOES-R's form) bits per count
//   _NAME:=toa_brightness_temperature  (GK-2A: the channel, "IR105")
//   _UNIT:=K                         (GK-2A: "KELVIN")
//   255:=96.1900                     one "count:=value" line per count, in any order
struct calibration {
  std::string name;
  std::string unit;
  // (count, value), in rising order of count, each count once (the last line for a count
  // wins). Counts the record leaves out are simply absent.
  std::vector<std::pair<int, double>> points;
  int halftone = 0;  // the HALFTONE line's bits per count; 0 when the record has none

  bool operator==(const calibration&) const = default;
};

// Reads the text of an image data function record (the bytes behind its 3-byte type and
// length). Lines end in LF, CR LF or CR; spaces, tabs and NULs around keys and values are
// ignored; lines that are not "key:=value", counts outside 0..65535 and values that are
// not finite numbers are skipped. Nothing when the text holds no name, no unit and no
// point: then it is not a calibration table.
std::optional<calibration> ParseCalibration(std::string_view record_text);
std::optional<calibration> ParseCalibration(std::span<const uint8_t> record_text);

// Reads the text of an ancillary text record: pairs separated by ';' or line ends, each
// "key = value" with the spaces around both taken off, in the order given. An item
// without '=' gives its text as the key and an empty value; empty items are skipped.
std::vector<std::pair<std::string, std::string>> ParseAncillaryText(std::string_view text);

// The value of `key` in pairs from ParseAncillaryText (the first one), or nothing.
std::optional<std::string> AncillaryValue(
    const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key);

// The text (behind type and length) of the first record of `type` that ParseHeaders
// found in `file`; nothing when the headers hold none. `headers` must come from `file`.
std::optional<std::string_view> RecordText(std::span<const uint8_t> file,
                                           const lrit_headers& headers, uint8_t type);

}  // namespace lrit
