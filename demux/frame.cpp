#include "demux/frame.h"
// STUB: replaced by the real implementation.
frame_struct frame;
uint8_t vc_id;
uint32_t first_hdr_ptr;
uint32_t mpdu_index;
void Decode_VCDU() {}
void Decode_MPDU() {}
void Decode_CP_PDU() {}
void Process_Frame() {}
