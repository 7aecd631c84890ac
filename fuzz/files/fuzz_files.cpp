// libFuzzer target: file output (files/) and the LRIT file headers that drive it. The input is a
// sequence of source-packet data fields of one virtual channel, handed to file output
// exactly as the packet walk hands over a whole packet:
//
//   byte 0      bit 0 set: the first packet is unsegmented, clear: it is a first segment
//   bytes 1-2   length of the first packet's data field minus 1 (big-endian)
//   ...         the first data field (transport header, header records, CRC)
//   then, as often as the input allows:
//   2 bytes     top 2 bits: sequence flags of the next packet; low 14 bits: its data
//               field length minus 1
//   ...         its data field
//
// Lengths are cut to what the input holds and to the channel record's room. So the
// header records of the first packet (annotation names, image structure, Rice
// parameters) go through Decode_S_PDU and decide how the packets after it are written
// and decompressed. Every byte of the record's buffer behind the data field is poisoned,
// so a read past the data field stops the run. As in fuzz-frames, the output directory
// lies at the bottom of a sandbox and nothing may appear anywhere else (fuzz/output_check.h).
//   fuzz-files fuzz/files/corpus
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "channel/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "fuzz/output_check.h"

namespace {

constexpr int kChannel = 7;

// Puts one whole packet into the channel record and hands it to file output.
void HandOver(uint8_t seq_flags, const uint8_t* field, size_t length) {
  cp_pdu& r = vcid[kChannel];
  const uint16_t apid = 100;
  r.buffer[0] = static_cast<uint8_t>(apid >> 8);
  r.buffer[1] = static_cast<uint8_t>(apid);
  r.buffer[2] = static_cast<uint8_t>(seq_flags << 6);
  r.buffer[3] = 0;
  r.buffer[4] = static_cast<uint8_t>((length - 1) >> 8);
  r.buffer[5] = static_cast<uint8_t>(length - 1);
  std::memcpy(r.buffer + CP_PDU_HEADER_SIZE, field, length);
  r.hdr_index = CP_PDU_HEADER_SIZE;
  Decode_CP_PDU();
  r.data_index = r.packet_length + 1;

  uint8_t* behind = r.buffer + CP_PDU_HEADER_SIZE + length;
  const size_t room = static_cast<size_t>(CP_PDU_DATA_ROOM) - length;
  ASAN_POISON_MEMORY_REGION(behind, room);
  Process_CP_PDU();
  ASAN_UNPOISON_MEMORY_REGION(behind, room);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_output::Start("fuzz-files");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::memset(vcid, 0, sizeof vcid);
  fuzz_output::NewRun();
  Initialize();
  vc_id = kChannel;

  const uint8_t* end = data + size;
  const uint8_t* p = data + 3;
  // A data field is at least one byte long (the length field counts from 1).
  auto take = [&](size_t wanted) {
    return std::min({wanted, static_cast<size_t>(end - p), static_cast<size_t>(CP_PDU_DATA_ROOM)});
  };
  size_t length = take(static_cast<size_t>(data[1] << 8 | data[2]) + 1);
  HandOver((data[0] & 1) != 0 ? 3 : 1, p, length);
  p += length;
  while (end - p >= 3) {
    const uint8_t flags = p[0] >> 6;
    const size_t wanted = static_cast<size_t>((p[0] & 0x3F) << 8 | p[1]) + 1;
    p += 2;
    length = take(wanted);
    HandOver(flags, p, length);
    p += length;
  }
  Close_All_Files();
  fuzz_output::CheckAndEmpty();
  return 0;
}
