// Transfer frame decoding: the VCDU and M_PDU headers of each 1024-byte unit, and the
// per-frame entry point shared by live capture and offline decoding.
#pragma once

#include <cstdint>

#include "channel/channel.h"  // vcid, vc_id

constexpr int FRAME_SIZE = 1024;
constexpr int PACKET_ZONE_SIZE = 884;

// One unit as the receiver delivers it (CCSDS 732.0 VCDU carrying an M_PDU).
struct frame_struct {
  uint8_t vcdu_header[6];                 // version, spacecraft id, VC id, counter, signalling
  uint8_t mpdu_header[2];                 // 5 spare bits, 11-bit first header pointer
  uint8_t packet_zone[PACKET_ZONE_SIZE];  // M_PDU packet zone
  uint8_t trailer[FRAME_SIZE - 8 - PACKET_ZONE_SIZE];  // not examined
};
static_assert(sizeof(frame_struct) == FRAME_SIZE);

extern frame_struct frame;
extern uint32_t first_hdr_ptr;  // M_PDU first header pointer, 0..2047
extern uint32_t mpdu_index;     // packet-zone cursor

void Decode_VCDU();
void Decode_MPDU();
void Decode_CP_PDU();

// The whole per-frame step on the unit in `frame`: Decode_VCDU, drop fill frames,
// Decode_MPDU, then the packet-zone walk into vcid[vc_id].
void Process_Frame();
