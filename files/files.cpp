#include "files/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "demux/channel.h"
#include "rice/RiceDecompression.h"

std::string output_directory;
void (*file_error_hook)(int, const char*, const char*) = nullptr;
void (*file_done_hook)(int, const char*) = nullptr;
void (*file_damage_hook)(int, const char*, uint32_t) = nullptr;

namespace {

constexpr int32_t IDLE_APID = 2047;          // CCSDS 133.0-B: idle packets
constexpr int32_t TRANSPORT_HEADER_SIZE = 10;  // LRIT file counter (16) and length (64)
constexpr int32_t CRC_SIZE = 2;              // packet error control, neither checked nor written
constexpr size_t NAME_MAX_CHARS = FILENAME_SIZE - 1;
constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

// Header types of the LRIT/HRIT Global Specification section 4.
constexpr uint8_t IMAGE_STRUCTURE = 1;
constexpr uint8_t ANNOTATION = 4;
constexpr uint8_t RICE_COMPRESSION = 131;  // mission-specific header type 131

enum SeqFlags : uint8_t { CONTINUATION = 0, FIRST = 1, LAST = 2, UNSEGMENTED = 3 };

// Bytes of the data field that the record actually holds.
int32_t DataFieldLength(const cp_pdu& r) {
  return std::clamp(r.packet_length + 1, 0, CP_PDU_DATA_ROOM);
}

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

void Report(int vc, const cp_pdu& r, const char* what) {
  if (file_error_hook != nullptr) file_error_hook(vc, r.filename, what);
}

std::string WithErrno(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// A file that cannot be created or written: reported, counted, its stream released.
// The name stays so that the file's remaining packets are recognised and dropped.
void FailFile(int vc, cp_pdu& r, const std::string& what) {
  Report(vc, r, what.c_str());
  ++vc_stats[vc].files_failed;
  if (r.file != nullptr) std::fclose(r.file);
  r.file = nullptr;
}

void Write(int vc, cp_pdu& r, const uint8_t* data, int32_t n) {
  if (r.file == nullptr || n <= 0) return;
  if (std::fwrite(data, 1, static_cast<size_t>(n), r.file) != static_cast<size_t>(n)) {
    FailFile(vc, r, WithErrno("write failed", errno));
  }
}

// A file whose name was removed while it was written (its directory deleted, say) has
// reached no file on the disk, however well its writes went. Windows does not let a
// directory with open files go.
bool Unlinked(FILE* f) {
#ifdef _WIN32
  (void)f;
  return false;
#else
  struct stat st;
  return fstat(fileno(f), &st) == 0 && st.st_nlink == 0;
#endif
}

// Ends the channel's file: closed and counted as completed when `complete`, as
// unfinished otherwise. A file that failed earlier has no stream and counts no more.
void EndFile(int vc, cp_pdu& r, bool complete) {
  if (r.file != nullptr) {
    FILE* f = r.file;
    r.file = nullptr;
    // Flushed first, so that the last bytes have met the disk before the name is checked.
    const bool flushed = std::fflush(f) == 0;
    const int flush_error = errno;
    const bool unlinked = flushed && Unlinked(f);
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) {
      Report(vc, r, WithErrno("close failed", flushed ? errno : flush_error).c_str());
      ++vc_stats[vc].files_failed;
    } else if (unlinked) {
      Report(vc, r, "removed while it was written (output directory deleted?)");
      ++vc_stats[vc].files_failed;
    } else {
      if (complete) {
        ++vc_stats[vc].files_completed;
        if (r.file_damage == 0) ++vc_stats[vc].files_clean;
        if (file_done_hook != nullptr) file_done_hook(vc, SafeFileName(r.filename).c_str());
      } else {
        ++vc_stats[vc].files_unfinished;
      }
      if (r.file_damage != 0) {
        ++vc_stats[vc].files_damaged;
        if (file_damage_hook != nullptr)
          file_damage_hook(vc, SafeFileName(r.filename).c_str(), r.file_damage);
      }
    }
  }
  r.filename[0] = '\0';
  r.file_damage = 0;
}

// First segment or unsegmented packet: a file still in progress on the channel is
// closed as unfinished first (so its bytes reach the disk and a header without an
// annotation record cannot reopen and empty it), then the new headers are parsed and
// the named file is created.
void StartFile(int vc, cp_pdu& r) {
  if (r.filename[0] != '\0') EndFile(vc, r, false);
  // What touched the channel before this packet belongs to earlier files; what touched
  // this packet belongs to the new one.
  r.file_damage = r.packet_damage;
  Decode_S_PDU();
  if (r.filename[0] == '\0') return;
  r.file = std::fopen(OutputPath(r.filename).c_str(), "wb");
  if (r.file == nullptr) {
    FailFile(vc, r, WithErrno("cannot create file", errno));
    return;
  }
  // An image line is larger than stdio's default buffer, which would make every packet
  // a system call of its own; 64 KiB for each of at most 63 open files stays small.
  std::setvbuf(r.file, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
}

// Continuation or last segment: the data field without its CRC, through the Rice
// decompressor when the file's headers announced compression.
void WriteBody(int vc, cp_pdu& r) {
  const int32_t n = r.packet_length + 1 - CRC_SIZE;
  const uint8_t* data = r.buffer + CP_PDU_HEADER_SIZE;
  // A data field of nothing but the CRC (or less) carries no image data: nothing is
  // written, and the decompressor is not asked to make a packet out of no input.
  if (r.file == nullptr || n <= 0) return;
  if (r.compression != 1) {
    Write(vc, r, data, n);
    return;
  }
  // Headers whose image cannot be decoded, or that ask for more output per packet than
  // any instrument sends, would only yield empty packets: the file is failed instead,
  // so that the loss is reported rather than written as a short file.
  if (CRiceDecompression::CapacityFor(r.bits_per_pixel, r.columns, r.lines_per_packet) == 0) {
    FailFile(vc, r, "image structure and Rice records give no decodable packet size");
    return;
  }
  try {
    CRiceDecompression rice(r.rice_flags, r.bits_per_pixel, r.pixels_per_block, r.columns,
                            r.lines_per_packet);
    rice.Decompress(data, n);
    Write(vc, r, rice.Ptr(), rice.Size());
  } catch (const std::exception& e) {
    // The decompressor reports bad data itself (zero bytes for the packet); what
    // arrives here is a failure to set it up, such as an allocation failure.
    FailFile(vc, r, std::string("decompressor failed: ") + e.what());
  }
}

}  // namespace

std::string DamageText(uint32_t damage) {
  static constexpr struct {
    uint32_t bit;
    const char* words;
  } kKinds[] = {{DAMAGE_FRAMES_LOST, "frames lost"},
                {DAMAGE_CRC, "CRC failed"},
                {DAMAGE_PACKETS_LOST, "packets lost"},
                {DAMAGE_CUT_SHORT, "packet cut short"},
                {DAMAGE_DECOMPRESSION, "decompression failed"}};
  std::string text;
  for (const auto& k : kKinds) {
    if ((damage & k.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += k.words;
  }
  return text;
}

std::string SafeFileName(std::string_view name, bool windows_rules) {
  std::string safe(name);
  for (char& c : safe) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (safe == "." || safe == "..") safe.assign(safe.size(), '_');
  if (!windows_rules) return safe;

  // Windows drops trailing dots and spaces from a name ("CON." opens the console,
  // "..." the directory itself).
  for (size_t i = safe.size(); i > 0 && (safe[i - 1] == '.' || safe[i - 1] == ' '); --i) {
    safe[i - 1] = '_';
  }
  // Device names are reserved whatever the extension and case: "nul.txt" is NUL.
  std::string base = safe.substr(0, safe.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL",
                                                                "CONIN$", "CONOUT$"};
  bool reserved = std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end() ||
                  (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
                   base[3] >= '0' && base[3] <= '9');
  if (reserved) safe.insert(safe.begin(), '_');
  return safe;
}

std::string OutputPath(std::string_view name) {
  std::string safe = SafeFileName(name);
  if (output_directory.empty()) return safe;
  std::string path = output_directory;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + safe;
}

void Decode_S_PDU() {
  cp_pdu& r = vcid[vc_id];
  const uint8_t* d = r.buffer + CP_PDU_HEADER_SIZE;
  // Every read below stays inside the data field the record holds: a header area or
  // a record that runs past it ends the walk there.
  const uint32_t len = static_cast<uint32_t>(DataFieldLength(r));

  // LRIT primary header behind the transport header: type, record length, file type
  // code, then the 32-bit total header length.
  r.data_index = TRANSPORT_HEADER_SIZE + 4;
  if (len >= 18) {
    r.total_header_length = static_cast<int32_t>(static_cast<uint32_t>(d[14]) << 24 |
                                                 static_cast<uint32_t>(d[15]) << 16 |
                                                 Be16(d + 16));
  }
  r.data_index += 4 + 8;  // past the total header length and the data field length
  if (len < 18) return;

  const uint32_t end = static_cast<uint32_t>(r.total_header_length) + TRANSPORT_HEADER_SIZE;
  size_t text = 0;
  for (uint32_t s = TRANSPORT_HEADER_SIZE; s < end;) {
    if (s + 3 > len) break;
    const uint8_t type = d[s];
    const uint32_t length = Be16(d + s + 1);
    if (type == IMAGE_STRUCTURE) {
      if (s + 9 > len) break;
      r.bits_per_pixel = d[s + 3];
      r.columns = static_cast<int32_t>(Be16(d + s + 4));
      r.compression = d[s + 8];
      s += 9;  // fixed size, whatever the length field says
    } else if (type == ANNOTATION) {
      if (length < 3) {
        r.filename[text] = '\0';
        s += 3;
        continue;
      }
      if (s + length > len) break;
      // A second annotation record continues the first; the name is cut at 67 chars.
      size_t n = std::min<size_t>(length - 3, NAME_MAX_CHARS - text);
      std::memcpy(r.filename + text, d + s + 3, n);
      text += n;
      r.filename[text] = '\0';
      s += length;
    } else if (type == RICE_COMPRESSION) {
      if (s + 7 > len) break;
      r.rice_flags = static_cast<int32_t>(Be16(d + s + 3));
      r.pixels_per_block = d[s + 5];
      r.lines_per_packet = d[s + 6];
      s += 7;  // fixed size, whatever the length field says
    } else {
      if (length == 0) break;  // would never move on
      s += length;
    }
  }
}

void Process_CP_PDU() {
  const int vc = vc_id;
  cp_pdu& r = vcid[vc];
  // A packet longer than the record's room never arrived whole: nothing of it is used.
  if (r.apid != IDLE_APID && r.packet_length < CP_PDU_DATA_ROOM) {
    // LRIT file bytes of a first or unsegmented packet: behind the transport header,
    // before the CRC.
    const uint8_t* head = r.buffer + CP_PDU_HEADER_SIZE + TRANSPORT_HEADER_SIZE;
    const int32_t head_size = r.packet_length + 1 - TRANSPORT_HEADER_SIZE - CRC_SIZE;
    switch (r.seq_flags) {
      case CONTINUATION:
        if (r.filename[0] != '\0') WriteBody(vc, r);
        break;
      case FIRST:
        StartFile(vc, r);
        Write(vc, r, head, head_size);
        break;
      case LAST:
        if (r.filename[0] != '\0') {
          WriteBody(vc, r);
          EndFile(vc, r, true);
        }
        break;
      case UNSEGMENTED:
        StartFile(vc, r);
        if (r.filename[0] != '\0') {
          Write(vc, r, head, head_size);
          EndFile(vc, r, true);
        }
        break;
    }
  }
  r.hdr_index = 0;
  r.data_index = 0;
}

void Close_All_Files() {
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (vcid[vc].filename[0] != '\0') EndFile(vc, vcid[vc], false);
  }
}
