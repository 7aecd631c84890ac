// The hand-off from the frame walk: thin steps on the channel record of vc_id that leave
// the work to the program's FileOutput.
#include "channel/channel.h"
#include "files/file_output.h"
#include "files/files.h"
#include "files/first_packet.h"

void Decode_S_PDU() { (void)lrit::ParseFirstPacket(vcid[vc_id]); }

void Process_CP_PDU() {
  cp_pdu& r = vcid[vc_id];
  if (lrit::FileOutput* output = lrit::FileOutput::Installed()) output->Packet(vc_id, r);
  r.hdr_index = 0;
  r.data_index = 0;
}

void Close_All_Files() {
  if (lrit::FileOutput* output = lrit::FileOutput::Installed()) output->CloseAll();
  // A stream in a record that file output does not own (none in the programs) is closed
  // as shutdown closes every channel's file.
  for (cp_pdu& r : vcid) {
    if (r.filename[0] == '\0') continue;
    if (r.file != nullptr) std::fclose(r.file);
    r.file = nullptr;
    r.filename[0] = '\0';
  }
}
