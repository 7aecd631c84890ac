// File reconstruction: LRIT header parsing and the writing of completed packets.
#pragma once

#include <string>

void Decode_S_PDU();
void Process_CP_PDU();

// Closes the output file of every channel that has one in progress (shutdown).
void Close_All_Files();

// Directory the output files are created in; empty means the working directory.
extern std::string output_directory;

// Called when a file cannot be created or written; null by default (live capture
// reports nothing). vc is the virtual channel, name the file's name as received.
extern void (*file_error_hook)(int vc, const char* name, const char* what);
