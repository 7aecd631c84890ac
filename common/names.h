// What an annotation text becomes on disk: a single safe file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lrit {

// Whether SafeFileName applies the Windows rules by default (true in the Windows build).
#ifdef _WIN32
constexpr bool WINDOWS_FILE_NAMES = true;
#else
constexpr bool WINDOWS_FILE_NAMES = false;
#endif

// Room for a whole on-disk name: file systems hold 255 bytes.
constexpr size_t DISK_NAME_MAX = 255;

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

// `name` inside `directory` (empty: the working directory).
std::string InDirectory(const std::string& directory, const std::string& name);

}  // namespace lrit
