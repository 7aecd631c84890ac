// What a finished file is, as a station owner files it: satellite, region, channel and the
// time it was taken, read from its headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "headers/headers.h"

namespace lrit::products {

// Where a product's time came from, best first.
enum class time_source {
  ancillary,   // GOES-R's ancillary text (record 6): "Time of frame start = ..."
  time_stamp,  // the time stamp record (5), CCSDS day-segmented time
  received,    // neither holds a believable time: when the file was received
};
const char* TimeSourceName(time_source source);

// Times before this are not believed (a time stamp of day 0, an unset clock): no LRIT
// downlink sent a file before 2000, and a product dated 1958 or 1970 is lost in its folder.
constexpr int64_t kEarliestBelievedMs = 946684800000;  // 2000-01-01T00:00:00Z

struct product_identity {
  // Lower case, letters, digits and '-' only, so that they are safe in any path; "unknown"
  // when nothing tells.
  std::string satellite = "unknown";  // "goes16", "gk2a"
  std::string region = "unknown";     // "fd", "m1", "m2"
  std::string channel = "unknown";    // "ch14", "ir105"
  std::string instrument;             // as the headers say it ("FM1", "AMI"); may be empty
  // The file's own name without its extension, as it came (not yet made safe): a text's
  // annotation, a zip member's name, an image's name without its segment number; empty
  // when it has none.
  std::string name;
  // A NWS text's AWIPS identifier ("FFWMOB": product category and office), from the line
  // after its WMO heading or its EMWIN name; empty for others.
  std::string awips;
  // The handler whose picture is named ({handler}); empty outside handlers.
  std::string handler;
  int product_id = -1;                // NOAA header (129), -1 without one
  int product_subid = -1;
  int64_t time_ms = 0;  // milliseconds since 1970-01-01T00:00:00Z
  time_source source = time_source::received;
};

// A file's header area as read from disk, and what it says.
struct header_area {
  // The header area (or as much of it as the file holds) and the first bytes of the data
  // field behind it.
  std::vector<uint8_t> bytes;
  lrit_headers headers;
};

// Reads the header area at the start of the file at `path`. Fails when the file cannot be
// read or holds no primary header; damaged records after it leave `headers.error` set.
Result<header_area> ReadHeaderArea(const std::string& path);

// The identity of a file from its headers (`area.bytes` holds the records `area.headers`
// lists); `received_ms` is the time to use when no header gives one.
product_identity Identify(const header_area& area, int64_t received_ms);

// "2019-03-01T19:00:31.0Z" (seconds and their fraction optional) as milliseconds since
// 1970; -1 when it is not such a time.
int64_t ParseIsoTime(std::string_view text);
// CCSDS 301.0-B-4 section 3.3 day-segmented time (days since 1958-01-01, milliseconds of
// the day) as milliseconds since 1970; -1 when the milliseconds are not of one day.
int64_t CcsdsDayTimeMs(uint16_t day, uint32_t milliseconds);

// The broken-down UTC time of `ms` since 1970.
struct utc_time {
  int year, month, day, hour, minute, second;
};
utc_time UtcTime(int64_t ms);
// "2019-03-01T19:00:31Z"
std::string IsoTime(int64_t ms);

// Letters and digits of `text` in lower case, other characters dropped; "unknown" when
// none is left.
std::string PathWord(std::string_view text);

}  // namespace lrit::products
