#include "decode/detect.h"

#include <algorithm>
#include <cstdio>

#include "decode/program.h"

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

const format_info* Best(const uint8_t* data, size_t size, bool at_end) {
  // CADUs first: their marker is the strongest sign. A recording too short to tell units
  // from VCDUs apart by their headers alone goes by which size divides it.
  const format_info* const order[] = {CADU_FORMAT, UNITS_FORMAT, VCDU_FORMAT};
  const format_info* best = nullptr;
  size_t best_records = 0;
  for (const format_info* f : order) {
    const evidence e = Examine(data, size, *f);
    if (!Fits(e, *f)) continue;
    const bool divides = !at_end || size % f->record_size == 0;
    if (best == nullptr || (e.records > best_records && divides)) {
      best = f;
      best_records = e.records;
    }
  }
  return best;
}

const char* Describe(const format_info& format) {
  if (&format == UNITS_FORMAT) return "1024-byte units";
  if (&format == VCDU_FORMAT) return "892-byte VCDUs";
  return "1024-byte CADUs";
}

}  // namespace

const format_info* DetectFormat(const uint8_t* data, size_t size, bool at_end, const char* input) {
  if (size < VCDU_FORMAT->record_size) {
    std::fprintf(stderr,
                 "%s: %s: too short to tell its format (%zu bytes); give --format units, "
                 "vcdu or cadu\n",
                 PROGRAM_NAME, input, size);
    return nullptr;
  }
  const format_info* format = Best(data, size, at_end);
  if (format == nullptr) {
    std::fprintf(stderr,
                 "%s: %s: not a recording of frames: its first records look like none of "
                 "the formats (no steady VCDU header every 892 or 1024 bytes, no sync "
                 "marker); give --format to force one\n",
                 PROGRAM_NAME, input);
    return nullptr;
  }
  std::fprintf(stderr, "%s: %s: format %s detected (%s)\n", PROGRAM_NAME, input, format->name,
               Describe(*format));
  return format;
}

bool CheckFormat(const uint8_t* data, size_t size, const format_info& format, const char* input) {
  const evidence e = Examine(data, size, format);
  if (!LooksWrong(e, format)) return true;
  std::fprintf(stderr, "%s: %s does not look like a %s recording: ", PROGRAM_NAME, input,
               format.name);
  if (&format != CADU_FORMAT && e.markers * 2 >= e.records)
    std::fprintf(stderr, "its records start with the sync marker 1A CF FC 1D");
  else if (format.vcdu_offset != 0 && e.markers * 3 < e.records)
    std::fprintf(stderr, "%zu of its first %zu records start with the sync marker 1A CF FC 1D",
                 e.markers, e.records);
  else if (e.version01 * 3 < e.records)
    std::fprintf(stderr, "%zu of its first %zu frames have VCDU version 01", e.version01,
                 e.records);
  else
    std::fprintf(stderr, "no spacecraft id holds steady over its first %zu frames", e.records);
  const format_info* other = Best(data, size, false);
  if (other != nullptr && other != &format)
    std::fprintf(stderr, "; it looks like %s (--format %s)\n", Describe(*other), other->name);
  else
    std::fprintf(stderr, "; it looks like none of the formats\n");
  return false;
}

}  // namespace lrit
