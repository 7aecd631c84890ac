// File reconstruction: LRIT header parsing and the writing of completed packets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void Decode_S_PDU();
void Process_CP_PDU();

// Closes the output file of every channel that has one in progress (shutdown). Packets
// still with the workers are written first.
void Close_All_Files();

// Threads that Rice-decompress packets: 1 (or less, the default) decodes each packet
// where it is written; n > 1 runs n - 1 workers beside the calling thread, which hands
// packets to them and writes their output in each channel's order, so that the files
// come out byte for byte the same. Every file operation stays on the calling thread.
// Changing it writes the packets in flight first; the workers are joined at exit.
void SetDecompressionThreads(int n);
int DecompressionThreads();

// Writes every packet the workers hold (waiting for them), so that the channel records
// and counters are complete: before they are read for a report.
void FinishPackets();

// Writes what the workers have finished, without waiting for the rest, and ends the files
// whose packets are then all written. For live inputs: after a file's last packet a link
// may send nothing but fill frames for a long while.
void WriteFinishedPackets();

// Directory the output files are created in; empty means the working directory.
extern std::string output_directory;

// Called when a file cannot be created, written or put under its name; null by default
// (live capture reports nothing). vc is the virtual channel, name the file's name on disk.
extern void (*file_error_hook)(int vc, const char* name, const char* what);

// Called for what is worth telling about a file that is not a failure: a name cut to
// fit, an unfinished file kept under another name. Null by default.
extern void (*file_notice_hook)(int vc, const char* name, const char* what);

// Called when a file has been completed (its last segment written and the file closed);
// null by default. name is the file's name on disk.
extern void (*file_done_hook)(int vc, const char* name);

// Called once when a file that something damaged (file_damage, damage_kind bits) ends,
// completed or unfinished; null by default. name is the file's name on disk.
extern void (*file_damage_hook)(int vc, const char* name, uint32_t damage);

// The damage_kind bits in words, such as "frames lost, CRC failed, decompression failed".
std::string DamageText(uint32_t damage);

// A file that output must never replace, by identity (device and inode): a recording
// being read. A file whose name leads to it is refused and reported, and kept under a
// name of its own.
void ProtectFile(uint64_t device, uint64_t inode);
// ProtectFile for the file at `path` (following links); false when it cannot be looked at.
bool ProtectPath(const std::string& path);

// Largest output of one file: the larger of twice and 16 MiB more than its headers
// announce (all header records, and the data field length; for Rice-compressed images
// the larger of that and the image as stored, lines x columns x bytes per sample).
uint64_t OutputBound(uint64_t header_bytes, uint64_t data_field_bits, bool compressed,
                     uint32_t bits_per_pixel, uint32_t columns, uint32_t lines);

// Zeros standing for failed Rice packets that a file may hold for each byte of its
// packets received: a failed packet is written as the zeros of its whole capacity, and
// this keeps a few bytes of header from asking for megabytes.
constexpr uint64_t ZERO_FILL_PER_BYTE = 64;

// Whether SafeFileName applies the Windows rules by default (true in the Windows build).
#ifdef _WIN32
constexpr bool WINDOWS_FILE_NAMES = true;
#else
constexpr bool WINDOWS_FILE_NAMES = false;
#endif

// The output name for an annotation text: a single file name inside the output
// directory. Path separators ('/', '\\'), colons (drives, NTFS streams), control
// characters (C0, DEL, the C1 range U+0080-U+009F, and the raw bytes 0x80-0x9F that are
// not part of well-formed UTF-8), the names "." and ".." and a leading dot become '_'.
// With the Windows rules, < > " | ? * and trailing dots and spaces (which Windows
// strips) become '_' as well, and the reserved device names (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, COM and LPT with a superscript 1-3, CONIN$, CONOUT$, with or without an
// extension, in any case) get a leading '_'. A name that is already safe is unchanged.
std::string SafeFileName(std::string_view name, bool windows_rules = WINDOWS_FILE_NAMES);

// The on-disk name of a file: SafeFileName of its annotation text and, for a segment of a
// NOAA segmented image (segment >= 0), "_NNN" (the segment number, at least three
// digits) before a final ".lrit" or at the end. At most 255 bytes: a longer name is cut
// before its segment suffix and ".lrit" ending, and *cut (when given) says so.
std::string DiskFileName(std::string_view text, int32_t segment, bool* cut = nullptr);

// The path a file named `name` (an annotation text) is created at: SafeFileName(name)
// inside output_directory.
std::string OutputPath(std::string_view name);
