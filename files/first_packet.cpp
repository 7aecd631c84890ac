#include "files/first_packet.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "headers/headers.h"

namespace lrit {
namespace {

constexpr int32_t kTransportHeaderSize = 10;  // LRIT file counter (16) and length (64)
// The primary header's cursor: past the transport header, the record's type, length and
// file type code, the total header length and the data field length.
constexpr int32_t kPrimaryHeaderEnd = kTransportHeaderSize + 16;
constexpr size_t kNameMaxChars = FILENAME_SIZE - 1;

}  // namespace

first_packet_headers ParseFirstPacket(cp_pdu& r) {
  first_packet_headers out;
  r.data_index = kPrimaryHeaderEnd;
  // Every read stays inside the data field the record holds.
  const int32_t held = std::clamp(r.packet_length + 1, 0, CP_PDU_DATA_ROOM);
  if (held <= kTransportHeaderSize) return out;
  const std::span<const uint8_t> head(r.buffer + CP_PDU_HEADER_SIZE + kTransportHeaderSize,
                                      static_cast<size_t>(held - kTransportHeaderSize));
  const decoder_headers h = DecoderHeaders(head);
  out.key = FindKeyHeader(h, head);
  if (h.total_header_length) r.total_header_length = static_cast<int32_t>(*h.total_header_length);
  out.data_field_bits = h.data_field_bits;
  if (h.image.present) {
    r.bits_per_pixel = h.image.bits_per_pixel;
    r.columns = h.image.columns;
    r.compression = h.image.compression;
    out.lines = h.image.lines;
  }
  if (h.rice.present) {
    r.rice_flags = h.rice.flags;
    r.pixels_per_block = h.rice.pixels_per_block;
    r.lines_per_packet = h.rice.lines_per_packet;
  }
  if (h.segment) out.segment = *h.segment;
  if (h.annotation_seen) {
    // The record's own field holds the first 67 bytes; the whole text (up to 1023 bytes)
    // names the file.
    out.text_cut = h.annotation.size() > ANNOTATION_TEXT_MAX;
    out.text = h.annotation.substr(0, ANNOTATION_TEXT_MAX);
    const size_t short_text = std::min(out.text.size(), kNameMaxChars);
    std::memcpy(r.filename, out.text.data(), short_text);
    r.filename[short_text] = '\0';
  }
  return out;
}

}  // namespace lrit
