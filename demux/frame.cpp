#include "demux/frame.h"

#include <algorithm>
#include <cstring>

#include "demux/channel.h"
#include "files/files.h"

frame_struct frame;
uint32_t first_hdr_ptr;
uint32_t mpdu_index;

void Decode_VCDU() {
  // CCSDS 732.0-B section 4.1.2.3: the VC id is the low 6 bits of the second byte.
  vc_id = frame.vcdu_header[1] & 0x3F;
}

void Decode_MPDU() {
  // CCSDS 732.0-B section 4.1.4.2.2: 5 spare bits, then the 11-bit first header pointer.
  first_hdr_ptr = static_cast<uint32_t>(frame.mpdu_header[0] & 0x07) << 8 | frame.mpdu_header[1];
  mpdu_index = 0;
}

void Decode_CP_PDU() {
  // CCSDS 133.0-B section 4.1.2: primary header of a space packet.
  cp_pdu& r = vcid[vc_id];
  r.apid = (r.buffer[0] & 0x07) << 8 | r.buffer[1];
  r.seq_flags = static_cast<uint8_t>((r.buffer[2] & 0xC0) >> 6);
  r.packet_length = r.buffer[4] << 8 | r.buffer[5];
}

namespace {

// Ends the packet in progress on the current channel. A packet whose header never became
// whole would be processed with the previous packet's flags and length, and one longer
// than the record's room has lost its tail: both are dropped instead of handed off.
void HandOff(cp_pdu& r, bool complete) {
  channel_stats& stats = vc_stats[vc_id];
  if (r.hdr_index < CP_PDU_HEADER_SIZE || r.packet_length >= CP_PDU_DATA_ROOM) {
    ++stats.dropped;
  } else {
    ++stats.packets;
    if (!complete) ++stats.cut_short;
    Process_CP_PDU();
  }
  r.hdr_index = 0;
  r.data_index = 0;
}

}  // namespace

void Process_Frame() {
  Decode_VCDU();
  if (vc_id == FILL_VCID) {
    ++vc_stats[FILL_VCID].frames;
    return;
  }
  ++vc_stats[vc_id].frames;
  Decode_MPDU();

  cp_pdu& r = vcid[vc_id];
  const uint8_t* zone = frame.packet_zone;
  const uint32_t fhp = first_hdr_ptr;

  // A new packet starts at byte 0: whatever was in progress ends here.
  if (fhp == 0 && r.hdr_index != 0) HandOff(r, false);

  while (mpdu_index < PACKET_ZONE_SIZE) {
    if (r.hdr_index == 0 && mpdu_index < fhp) {
      // Bytes before the first header belong to a packet whose start this channel
      // never collected; with no header in this zone (2047) nothing more is taken.
      if (fhp >= PACKET_ZONE_SIZE) break;
      mpdu_index = fhp;
    }
    if (r.hdr_index < CP_PDU_HEADER_SIZE) {
      r.buffer[r.hdr_index++] = zone[mpdu_index];
      if (r.hdr_index == CP_PDU_HEADER_SIZE) Decode_CP_PDU();
    } else {
      // Data-field bytes go over in one run: up to the end of the packet, of the zone,
      // or of the bytes before the first header pointer, whichever comes first. The
      // counters end exactly where the byte-at-a-time walk leaves them.
      uint32_t end = mpdu_index < fhp ? std::min<uint32_t>(fhp, PACKET_ZONE_SIZE)
                                      : PACKET_ZONE_SIZE;
      uint32_t missing = static_cast<uint32_t>(r.packet_length + 1 - r.data_index);
      uint32_t run = std::min(end - mpdu_index, missing);
      if (r.data_index < CP_PDU_DATA_ROOM) {
        // Only what fits in buffer is stored; an oversized packet's bytes are still
        // counted, so they are never taken for a new header.
        uint32_t room = static_cast<uint32_t>(CP_PDU_DATA_ROOM - r.data_index);
        std::memcpy(r.buffer + CP_PDU_HEADER_SIZE + r.data_index, zone + mpdu_index,
                    std::min(run, room));
      }
      r.data_index += static_cast<int32_t>(run);
      mpdu_index += run - 1;  // the last byte of the run is the byte just taken
      if (r.data_index == r.packet_length + 1) HandOff(r, true);
    }
    // The next byte begins a new packet: a packet still in progress is cut short.
    if (mpdu_index + 1 == fhp && r.hdr_index != 0) HandOff(r, false);
    ++mpdu_index;
  }
}
