#include "files/first_packet.h"

#include <algorithm>
#include <cstring>

namespace lrit {
namespace {

constexpr int32_t kTransportHeaderSize = 10;  // LRIT file counter (16) and length (64)
constexpr size_t kNameMaxChars = FILENAME_SIZE - 1;

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

}  // namespace

first_packet_headers ParseFirstPacket(cp_pdu& r) {
  first_packet_headers out;
  const uint8_t* d = r.buffer + CP_PDU_HEADER_SIZE;
  const uint32_t len = static_cast<uint32_t>(std::clamp(r.packet_length + 1, 0, CP_PDU_DATA_ROOM));
  r.data_index = kTransportHeaderSize + 4;
  if (len >= 18) {
    r.total_header_length = static_cast<int32_t>(static_cast<uint32_t>(d[14]) << 24 |
                                                 static_cast<uint32_t>(d[15]) << 16 |
                                                 Be16(d + 16));
  }
  r.data_index += 4 + 8;
  if (len < 18) return out;
  if (len >= 26) {
    uint64_t bits = 0;
    for (int i = 18; i < 26; ++i) bits = bits << 8 | d[i];
    out.data_field_bits = bits;
  }
  const uint32_t end = static_cast<uint32_t>(r.total_header_length) + kTransportHeaderSize;
  bool annotation = false;
  for (uint32_t s = kTransportHeaderSize; s < end;) {
    if (s + 3 > len) break;
    const uint8_t type = d[s];
    const uint32_t length = Be16(d + s + 1);
    if (type == 1) {
      if (s + 9 > len) break;
      r.bits_per_pixel = d[s + 3];
      r.columns = static_cast<int32_t>(Be16(d + s + 4));
      out.lines = static_cast<uint16_t>(Be16(d + s + 6));
      r.compression = d[s + 8];
      s += 9;
    } else if (type == 4) {
      if (length < 3) {
        annotation = true;
        s += 3;
        continue;
      }
      if (s + length > len) break;
      annotation = true;
      out.text.append(reinterpret_cast<const char*>(d + s + 3), length - 3);
      s += length;
    } else if (type == 128 && length == 17) {
      if (s + length > len) break;
      out.segment = static_cast<int32_t>(Be16(d + s + 5));
      s += length;
    } else if (type == 131) {
      if (s + 7 > len) break;
      r.rice_flags = static_cast<int32_t>(Be16(d + s + 3));
      r.pixels_per_block = d[s + 5];
      r.lines_per_packet = d[s + 6];
      s += 7;
    } else {
      if (length == 0) break;
      s += length;
    }
  }
  if (annotation) {
    // A second annotation record continues the first. The record's own field holds the
    // first 67 bytes; the whole text (up to 1023 bytes) names the file.
    out.text_cut = out.text.size() > ANNOTATION_TEXT_MAX;
    if (out.text_cut) out.text.resize(ANNOTATION_TEXT_MAX);
    const size_t short_text = std::min(out.text.size(), kNameMaxChars);
    std::memcpy(r.filename, out.text.data(), short_text);
    r.filename[short_text] = '\0';
  }
  return out;
}

}  // namespace lrit
