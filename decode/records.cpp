#include "decode/records.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "decode/program.h"
#include "decode/progress.h"
#include "demux/frame.h"

namespace lrit {

// units: the receiver's 1024-byte units as they come.
// vcdu:  bare 892-byte VCDUs (CCSDS 732.0: 6-byte header, 2-byte M_PDU header, 884-byte zone).
// cadu:  1024-byte CADUs, the 4-byte attached sync marker 1A CF FC 1D (CCSDS 131.0 section 9)
//        followed by the 1020 bytes of VCDU and Reed-Solomon check symbols.
const format_info FORMATS[3] = {
    {"units", 1024, 0, 1024},
    {"vcdu", 892, 0, 892},
    {"cadu", 1024, 4, 1020},
};

namespace {

const uint8_t kSyncMarker[4] = {0x1A, 0xCF, 0xFC, 0x1D};

}  // namespace

bool StartsWithSyncMarker(const uint8_t* record) {
  return std::memcmp(record, kSyncMarker, sizeof kSyncMarker) == 0;
}

const format_info* FindFormat(const char* name) {
  for (const format_info& f : FORMATS)
    if (std::strcmp(name, f.name) == 0) return &f;
  return nullptr;
}

void FrameFeed::LearnStream(const uint8_t* records, size_t count, const format_info& format) {
  // Detection took the input for records of `format` because most of these frames carry
  // version 01 and one spacecraft id: that id is the stream's.
  uint32_t per_scid[256] = {};
  uint32_t top = 0;
  for (size_t i = 0; i < std::min(count, STREAM_ID_RECORDS); ++i) {
    const uint8_t* record = records + i * format.record_size;
    if (format.vcdu_offset != 0 && !StartsWithSyncMarker(record)) continue;
    if (VcduVersion(record, format) != 1) continue;
    const unsigned scid = SpacecraftId(record, format);
    if (++per_scid[scid] > top) {
      top = per_scid[scid];
      stream_scid_ = scid;
    }
  }
  stream_known_ = top > 0;
}

void FrameFeed::Records(const uint8_t* records, size_t count, const format_info& format,
                        const char* input, uint64_t offset, uint64_t& bad_here) {
  if (!stream_known_) LearnStream(records, count, format);
  uint8_t* const frame_bytes = reinterpret_cast<uint8_t*>(&frame);
  for (size_t i = 0, at = 0; i < count; ++i, at += format.record_size) {
    const uint8_t* record = records + at;
    if (format.vcdu_offset != 0 && !StartsWithSyncMarker(record)) {
      if (bad_here == 0)
        PrintMessage("%s: %s: frame at byte %" PRIu64
                     " does not start with the sync marker 1A CF FC 1D; skipped\n",
                     PROGRAM_NAME, input, offset + at);
      ++bad_here;
      continue;
    }
    // A frame of another spacecraft or version is none of the stream's: random bytes or a
    // damaged header would add their channel and counter to the link figures (billions of
    // frames "lost") and their bytes to a file in progress.
    if (!stream_known_ || VcduVersion(record, format) != 1 ||
        SpacecraftId(record, format) != stream_scid_) {
      ++counts.other_spacecraft;
      continue;
    }
    // Left-out channels never reach the frame walk, so their packets cost nothing.
    if (!wanted_[record[format.vcdu_offset + 1] & 0x3F]) {
      ++counts.other_channels;
      continue;
    }
    std::memcpy(frame_bytes, record + format.vcdu_offset, format.copy_size);
    Process_Frame();
    ++counts.frames;
  }
}

void FrameFeed::Message(const uint8_t* message, size_t size, const char* input) {
  counts.bytes += size;
  const format_info* format = nullptr;
  if (size == VCDU_FORMAT->record_size)
    format = VCDU_FORMAT;
  else if (size == CADU_FORMAT->record_size && StartsWithSyncMarker(message))
    format = CADU_FORMAT;
  if (format == nullptr) {
    ++counts.other_messages;
    return;
  }
  uint64_t bad = 0;
  Records(message, 1, *format, input, 0, bad);
  output_.WriteFinished();
}

}  // namespace lrit
