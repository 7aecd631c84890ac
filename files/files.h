// File reconstruction: LRIT header parsing and the writing of completed packets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void Decode_S_PDU();
void Process_CP_PDU();

// Closes the output file of every channel that has one in progress (shutdown).
void Close_All_Files();

// Directory the output files are created in; empty means the working directory.
extern std::string output_directory;

// Called when a file cannot be created or written; null by default (live capture
// reports nothing). vc is the virtual channel, name the file's name as received.
extern void (*file_error_hook)(int vc, const char* name, const char* what);

// Called when a file has been completed (its last segment written and the file closed);
// null by default. name is the file's name on disk.
extern void (*file_done_hook)(int vc, const char* name);

// Called once when a file that something damaged (file_damage, damage_kind bits) ends,
// completed or unfinished; null by default. name is the file's name on disk.
extern void (*file_damage_hook)(int vc, const char* name, uint32_t damage);

// The damage_kind bits in words, such as "frames lost, CRC failed, decompression failed".
std::string DamageText(uint32_t damage);

// Whether SafeFileName applies the Windows rules by default (true in the Windows build).
#ifdef _WIN32
constexpr bool WINDOWS_FILE_NAMES = true;
#else
constexpr bool WINDOWS_FILE_NAMES = false;
#endif

// The output name for an annotation text: a single file name inside the output
// directory. Path separators ('/', '\\'), colons (drives, NTFS streams), control
// characters and the names "." and ".." become '_'. With the Windows rules, trailing
// dots and spaces (which Windows strips) become '_' as well, and the reserved device
// names (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without an
// extension, in any case) get a leading '_'. A name that is already safe is unchanged.
std::string SafeFileName(std::string_view name, bool windows_rules = WINDOWS_FILE_NAMES);

// The path a file named `name` (an annotation text) is created at: SafeFileName(name)
// inside output_directory.
std::string OutputPath(std::string_view name);
