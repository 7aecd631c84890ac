// File reconstruction, as the frame walk and the programs' shutdown reach it: the header
// parse of a file's first packet, the hand-off of every completed packet, and the closing
// of every file in progress. They work on the FileOutput the program made
// (files/file_output.h) and on the channel record of vc_id.
#pragma once

void Decode_S_PDU();
void Process_CP_PDU();

// Closes the output file of every channel that has one in progress (shutdown). Packets
// still being decoded are written first.
void Close_All_Files();
