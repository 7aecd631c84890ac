#include "demux/frame.h"

#include <algorithm>
#include <cstring>

#include "channel/channel.h"
#include "common/crc.h"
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

namespace lrit {
namespace {

constexpr uint32_t kVcduCounterMask = (1u << 24) - 1;
constexpr uint32_t kSequenceCountMask = (1u << 14) - 1;
constexpr int32_t kIdleApid = 2047;
constexpr int32_t kCrcSize = 2;
enum : uint8_t { CONTINUATION = 0, FIRST = 1, LAST = 2, UNSEGMENTED = 3 };

// The largest gap in a channel's VCDU counter counted as frames lost: 2^17 frames, about
// six minutes of the fastest downlink decoded here (GK-2A HRIT, 3 Mbit/s: 366 frames of
// 1024 bytes a second, were they all on one channel), hours on the slower ones. A larger
// step is no loss that a link can have while the station receives: a receiver that was
// off for hours, a frame whose header was damaged into another counter, recordings given
// out of order. Counting it would add up to 2^23 frames at a time.
constexpr uint32_t kMostFramesLost = 1u << 17;

// Counts frames lost and repeated by the 24-bit VCDU counter, which counts the frames of
// each virtual channel. A loss damages the file in progress and the packet in progress
// (which may turn out to start a file of its own). A step beyond kMostFramesLost, forward
// or back, counts nothing and starts the counter afresh; the frame does not continue the
// one before, so the file and packet in progress are damaged all the same.
void CheckFrameCounter(cp_pdu& r) {
  const uint32_t counter = static_cast<uint32_t>(frame.vcdu_header[2]) << 16 |
                           static_cast<uint32_t>(frame.vcdu_header[3]) << 8 |
                           frame.vcdu_header[4];
  link_state& link = vc_link[vc_id];
  if (link.vcdu_seen) {
    const uint32_t step = (counter - link.vcdu_counter) & kVcduCounterMask;
    if (step == 0) {
      ++vc_stats[vc_id].frames_duplicate;
    } else if (step > 1) {
      if (step <= kMostFramesLost + 1) vc_stats[vc_id].frames_lost += step - 1;
      r.file_damage |= DAMAGE_FRAMES_LOST;
      if (r.hdr_index != 0) r.packet_damage |= DAMAGE_FRAMES_LOST;
    }
  }
  link.vcdu_counter = counter;
  link.vcdu_seen = true;
}

// Zero padding: some downlinks fill the end of a packet zone with zero bytes, which the
// walk takes for packets. A primary header of six zero bytes would announce a data field
// of one byte, too short for the CRC that ends every LRIT packet, so no real packet has
// it; a header cut short with only zero bytes collected is padding as well.
bool IsPadding(const cp_pdu& r) {
  for (uint32_t i = 0; i < r.hdr_index; ++i)
    if (r.buffer[i] != 0) return false;
  return true;
}

// The checks of a packet about to be handed off with a whole header: its sequence count
// against the previous packet of its APID on the channel, its CRC when its data field
// arrived whole. Packets lost before it belong to the file in progress, whatever this
// packet is; its own damage belongs to the file it continues, or to the file it starts
// (file output takes packet_damage over for that).
void CheckPacket(cp_pdu& r, bool complete) {
  channel_stats& stats = vc_stats[vc_id];
  const uint32_t count = static_cast<uint32_t>(r.buffer[2] & 0x3F) << 8 | r.buffer[3];
  uint16_t& last = vc_link[vc_id].sequence_count[r.apid];
  if (last != NO_SEQUENCE_COUNT) {
    const uint32_t step = (count - last) & kSequenceCountMask;
    // A repeat or a step back (a repeated frame) is not a loss.
    if (step > 1 && step <= kSequenceCountMask / 2) {
      stats.packets_lost += step - 1;
      r.file_damage |= DAMAGE_PACKETS_LOST;
    }
  }
  last = static_cast<uint16_t>(count);

  if (complete) {
    const int32_t n = r.packet_length + 1;
    const uint8_t* data = r.buffer + CP_PDU_HEADER_SIZE;
    if (n < kCrcSize ||
        Crc16(data, static_cast<size_t>(n - kCrcSize)) !=
            (static_cast<uint16_t>(data[n - 2] << 8) | data[n - 1])) {
      ++stats.crc_failures;
      r.packet_damage |= DAMAGE_CRC;
    }
  } else {
    r.packet_damage |= DAMAGE_CUT_SHORT;
  }
  if (r.seq_flags == CONTINUATION || r.seq_flags == LAST) r.file_damage |= r.packet_damage;
}

// Ends the packet in progress on the current channel. A packet whose header never became
// whole would be processed with the previous packet's flags and length, and one longer
// than the record's room has lost its tail: both are dropped instead of handed off.
// Zero padding and idle packets go the same way as any packet but are not checked, and
// padding is not counted.
void HandOff(cp_pdu& r, bool complete) {
  channel_stats& stats = vc_stats[vc_id];
  const bool padding = IsPadding(r);
  if (r.hdr_index < CP_PDU_HEADER_SIZE || r.packet_length >= CP_PDU_DATA_ROOM) {
    if (!padding) ++stats.dropped;
  } else {
    if (!padding) {
      ++stats.packets;
      if (!complete) ++stats.cut_short;
      if (r.apid != kIdleApid) CheckPacket(r, complete);
    }
    Process_CP_PDU();
  }
  r.packet_damage = 0;
  r.hdr_index = 0;
  r.data_index = 0;
}

}  // namespace
}  // namespace lrit

void Process_Frame() {
  Decode_VCDU();
  if (vc_id == FILL_VCID) {
    ++vc_stats[FILL_VCID].frames;
    return;
  }
  ++vc_stats[vc_id].frames;
  Decode_MPDU();

  cp_pdu& r = vcid[vc_id];
  lrit::CheckFrameCounter(r);
  const uint8_t* zone = frame.packet_zone;
  const uint32_t fhp = first_hdr_ptr;

  // A new packet starts at byte 0: whatever was in progress ends here.
  if (fhp == 0 && r.hdr_index != 0) lrit::HandOff(r, false);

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
      if (r.data_index == r.packet_length + 1) lrit::HandOff(r, true);
    }
    // The next byte begins a new packet: a packet still in progress is cut short.
    if (mpdu_index + 1 == fhp && r.hdr_index != 0) lrit::HandOff(r, false);
    ++mpdu_index;
  }
}
