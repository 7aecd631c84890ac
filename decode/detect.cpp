#include "decode/detect.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "decode/program.h"
#include "decode/progress.h"

namespace lrit {

namespace {

// What the first records say when read as `format`.
struct evidence {
  size_t records = 0;    // records looked at
  size_t version01 = 0;  // of them, with VCDU version 01
  size_t top_scid = 0;   // of them, with the most common spacecraft id
  size_t markers = 0;    // of them, starting with the sync marker
};

evidence Examine(const uint8_t* data, size_t size, const format_info& format) {
  evidence e;
  e.records = std::min(size / format.record_size, DETECT_RECORDS);
  size_t per_scid[256] = {};
  for (size_t i = 0; i < e.records; ++i) {
    const uint8_t* record = data + i * format.record_size;
    if (StartsWithSyncMarker(record)) ++e.markers;
    if (VcduVersion(record, format) == 1) ++e.version01;
    e.top_scid = std::max(e.top_scid, ++per_scid[SpacecraftId(record, format)]);
  }
  return e;
}

// Detection asks for a clear majority: three quarters of the frames with version 01 (a
// run of random bytes has a quarter), half of them from one spacecraft, and for CADUs the
// marker on half the records (random bytes carry it once in 2^32).
bool Fits(const evidence& e, const format_info& format) {
  if (e.records == 0) return false;
  if (format.vcdu_offset != 0 && e.markers * 2 < e.records) return false;
  return e.version01 * 4 >= e.records * 3 && e.top_scid * 2 >= e.records;
}

// A format the user chose is refused only when the evidence is plainly against it: a
// damaged stretch of a good recording stays well above these thresholds.
bool LooksWrong(const evidence& e, const format_info& format) {
  if (e.records == 0) return false;
  if (format.vcdu_offset != 0 && e.markers * 3 < e.records) return true;
  return e.version01 * 3 < e.records || e.top_scid * 3 < e.records;
}

// Whether `format` may be the one of a recording of `size` bytes; one that ends within
// the records looked at (`at_end`) must be a whole number of them.
bool Divides(const format_info& format, size_t size, bool at_end) {
  return !at_end || size % format.record_size == 0;
}

const format_info* Best(const uint8_t* data, size_t size, bool at_end) {
  // CADUs first: their marker is the strongest sign. Units and VCDUs both fit the first
  // records of a long recording of either (a unit carries a VCDU at its start): then the
  // first that fits is taken; a short one goes by which size divides it.
  const format_info* const order[] = {CADU_FORMAT, UNITS_FORMAT, VCDU_FORMAT};
  const format_info* best = nullptr;
  size_t best_records = 0;
  for (const format_info* f : order) {
    const evidence e = Examine(data, size, *f);
    if (!Fits(e, *f) || !Divides(*f, size, at_end)) continue;
    if (best == nullptr || e.records > best_records) {
      best = f;
      best_records = e.records;
    }
  }
  return best;
}

// The --format options that CheckFormat would take for these bytes ("--format units or
// --format vcdu"); empty when none would.
std::string Forcible(const uint8_t* data, size_t size) {
  std::string options;
  for (const format_info& f : FORMATS) {
    const evidence e = Examine(data, size, f);
    if (e.records == 0 || LooksWrong(e, f)) continue;
    if (!options.empty()) options += " or ";
    options += std::string("--format ") + f.name;
  }
  return options;
}

const char* Describe(const format_info& format) {
  if (&format == UNITS_FORMAT) return "1024-byte units";
  if (&format == VCDU_FORMAT) return "892-byte VCDUs";
  return "1024-byte CADUs";
}

}  // namespace

const format_info* DetectFormat(const uint8_t* data, size_t size, bool at_end, const char* input) {
  const format_info* format = Best(data, size, at_end);
  if (format != nullptr) {
    PrintMessage("%s: %s: format %s detected (%s)\n", PROGRAM_NAME, input, format->name,
                 Describe(*format));
    return format;
  }
  // Forcing a format is offered only where it works: CheckFormat refuses bytes that
  // plainly are not records of the format given.
  const std::string forcible = Forcible(data, size);
  // Too short: no whole record of any format, or a format that fits but does not divide
  // a recording this short.
  bool no_record = true, fits_undivided = false;
  for (const format_info& f : FORMATS) {
    const evidence e = Examine(data, size, f);
    no_record = no_record && e.records == 0;
    fits_undivided = fits_undivided || (Fits(e, f) && !Divides(f, size, at_end));
  }
  if (no_record || fits_undivided) {
    PrintMessage("%s: %s: too short to tell its format (%zu bytes, not a whole number of "
                 "frames of a format that fits): nothing decoded%s%s\n",
                 PROGRAM_NAME, input, size,
                 forcible.empty() ? "" : "; if it is a recording, give ", forcible.c_str());
    return nullptr;
  }
  PrintMessage("%s: %s: not a recording of frames: its first records look like none of the "
               "formats (no steady VCDU header every 892 or 1024 bytes, no sync marker)%s%s%s\n",
               PROGRAM_NAME, input,
               forcible.empty() ? ", and too little like any of them for --format to take it"
                                : "; if it is a recording damaged at its start, ",
               forcible.c_str(), forcible.empty() ? "" : " decodes it anyway");
  return nullptr;
}

bool CheckFormat(const uint8_t* data, size_t size, const format_info& format, const char* input) {
  const evidence e = Examine(data, size, format);
  if (!LooksWrong(e, format)) return true;
  char why[160];
  if (&format != CADU_FORMAT && e.markers * 2 >= e.records)
    std::snprintf(why, sizeof why, "its records start with the sync marker 1A CF FC 1D");
  else if (format.vcdu_offset != 0 && e.markers * 3 < e.records)
    std::snprintf(why, sizeof why,
                  "%zu of its first %zu records start with the sync marker 1A CF FC 1D", e.markers,
                  e.records);
  else if (e.version01 * 3 < e.records)
    std::snprintf(why, sizeof why, "%zu of its first %zu frames have VCDU version 01", e.version01,
                  e.records);
  else
    std::snprintf(why, sizeof why, "no spacecraft id holds steady over its first %zu frames",
                  e.records);
  const format_info* other = Best(data, size, false);
  if (other != nullptr && other != &format)
    PrintMessage("%s: %s does not look like a %s recording: %s; it looks like %s (--format %s)\n",
                 PROGRAM_NAME, input, format.name, why, Describe(*other), other->name);
  else
    PrintMessage("%s: %s does not look like a %s recording: %s; it looks like none of the "
                 "formats\n",
                 PROGRAM_NAME, input, format.name, why);
  return false;
}

}  // namespace lrit
