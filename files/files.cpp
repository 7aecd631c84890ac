#include "files/files.h"
// STUB: replaced by the real implementation.
std::string output_directory;
void (*file_error_hook)(int, const char*, const char*) = nullptr;
void Decode_S_PDU() {}
void Process_CP_PDU() {}
void Close_All_Files() {}
