#include "files/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "demux/channel.h"
#include "files/disk.h"
#include "files/pipeline.h"
#include "rice/RiceDecompression.h"

std::string output_directory;
void (*file_error_hook)(int, const char*, const char*) = nullptr;
void (*file_done_hook)(int, const char*) = nullptr;
void (*file_notice_hook)(int, const char*, const char*) = nullptr;
void (*file_damage_hook)(int, const char*, uint32_t) = nullptr;

namespace {

constexpr int32_t IDLE_APID = 2047;          // CCSDS 133.0-B: idle packets
constexpr int32_t TRANSPORT_HEADER_SIZE = 10;  // LRIT file counter (16) and length (64)
constexpr int32_t CRC_SIZE = 2;              // packet error control, neither checked nor written
constexpr size_t NAME_MAX_CHARS = FILENAME_SIZE - 1;
constexpr size_t TEXT_MAX_CHARS = ANNOTATION_TEXT_SIZE - 1;
constexpr size_t OUTPUT_BUFFER_SIZE = 128 * 1024;
constexpr uint64_t OUTPUT_MARGIN = 16 * 1024 * 1024;
// Room for the name in a temporary name, which adds a dot and ".lrit-XXXXXX".
constexpr size_t TEMP_NAME_CHARS = 200;

// Header types of the LRIT/HRIT Global Specification section 4.
constexpr uint8_t IMAGE_STRUCTURE = 1;
constexpr uint8_t ANNOTATION = 4;
constexpr uint8_t SEGMENT_IDENTIFICATION = 128;  // NOAA image segment identification
constexpr uint16_t SEGMENT_RECORD_LENGTH = 17;   // the NOAA layout; GK-2A sends 7 bytes
constexpr uint8_t RICE_COMPRESSION = 131;  // mission-specific header type 131

enum SeqFlags : uint8_t { CONTINUATION = 0, FIRST = 1, LAST = 2, UNSEGMENTED = 3 };

// A file completed in this run: which channel counted it, and as clean or as damaged.
struct completed_file {
  int vc;
  bool damaged;
  uint64_t run;  // channel_table_run it was completed in
};

// Stream buffers: those of the open streams, and those kept for the next ones.
struct stream_buffers {
  std::map<FILE*, std::unique_ptr<char[]>> in_use;
  std::vector<std::unique_ptr<char[]>> spare;
};

stream_buffers& StreamBuffers() {
  static stream_buffers buffers;
  return buffers;
}

// stdio's own buffer is one disk block, so every image line would cost a system call or
// two, and a system call costs more than copying the line. The buffer has to be ours:
// given none, setvbuf keeps its default size whatever size it is asked for.
void GiveBuffer(FILE* f) {
  stream_buffers& b = StreamBuffers();
  std::unique_ptr<char[]> buffer;
  if (b.spare.empty()) {
    buffer = std::make_unique_for_overwrite<char[]>(OUTPUT_BUFFER_SIZE);
  } else {
    buffer = std::move(b.spare.back());
    b.spare.pop_back();
  }
  std::setvbuf(f, buffer.get(), _IOFBF, OUTPUT_BUFFER_SIZE);
  b.in_use[f] = std::move(buffer);
}

// Closes a stream made by CreateTemp; its buffer is kept for the next.
bool CloseStream(FILE* f) {
  stream_buffers& b = StreamBuffers();
  std::unique_ptr<char[]> buffer;
  auto at = b.in_use.find(f);
  if (at != b.in_use.end()) {
    buffer = std::move(at->second);
    b.in_use.erase(at);
  }
  const bool closed = std::fclose(f) == 0;
  if (buffer != nullptr) b.spare.push_back(std::move(buffer));
  return closed;
}

// A file whose end waits for its packets on worker threads: the channel's record as the
// file left it, and how it ended. The channel goes on with its next file meanwhile.
struct deferred_end {
  int vc;
  bool complete;
  cp_pdu record;
};

// In the order the files ended.
std::list<deferred_end>& DeferredEnds() {
  static std::list<deferred_end> ends;
  return ends;
}

// Files completed in this run by whole path, to count a file that replaces another and to
// take the one replaced out of the clean or damaged count: those count files on disk.
std::map<std::string, completed_file>& CompletedNames() {
  static std::map<std::string, completed_file> names;
  return names;
}

std::set<std::pair<uint64_t, uint64_t>>& ProtectedFiles() {
  static std::set<std::pair<uint64_t, uint64_t>> files;
  return files;
}

// Bytes of the data field that the record actually holds.
int32_t DataFieldLength(const cp_pdu& r) {
  return std::clamp(r.packet_length + 1, 0, CP_PDU_DATA_ROOM);
}

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

void Report(int vc, const cp_pdu& r, const char* what) {
  if (file_error_hook != nullptr) {
    file_error_hook(vc, r.disk_name[0] != '\0' ? r.disk_name : r.filename, what);
  }
}

void Notice(int vc, const cp_pdu& r, const std::string& what) {
  if (file_notice_hook != nullptr) file_notice_hook(vc, r.disk_name, what.c_str());
}

std::string WithErrno(const char* what, int err) {
  return std::string(what) + ": " + disk::ErrorText(err);
}

std::string InOutput(const std::string& name) {
  if (output_directory.empty()) return name;
  std::string path = output_directory;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + name;
}

void ApplyDecoded(pipeline::RiceJob& j);

// Writes the packets of the channel's file in progress that workers are decoding, in
// order, waiting for them: every other operation on that file comes after them. Files of
// the channel that ended before wait on their own.
void Settle(int vc) {
  if (pipeline::PendingFor(vc, &vcid[vc])) pipeline::Apply(vc, true, ApplyDecoded);
}

// A file that cannot be created or written: reported, counted, its stream released.
// The name stays so that the file's remaining packets are recognised and dropped; what
// was written is put in place when the file ends, as an unfinished file is.
void FailFile(int vc, cp_pdu& r, const std::string& what) {
  Report(vc, r, what.c_str());
  ++vc_stats[vc].files_failed;
  if (r.file != nullptr) CloseStream(r.file);
  r.file = nullptr;
}

// Why `n` more bytes, after `pending` bytes already let through, may not go into the file:
// empty when they stay within what its headers announce.
std::string BoundRefusal(const cp_pdu& r, uint64_t pending, int32_t n) {
  if (n <= 0) return {};
  const uint64_t bound =
      OutputBound(static_cast<uint32_t>(r.total_header_length), r.data_field_bits,
                  r.compression == 1, r.bits_per_pixel, static_cast<uint32_t>(r.columns), r.lines);
  if (r.written + pending + static_cast<uint64_t>(n) <= bound) return {};
  return "output would pass " + std::to_string(bound) +
         " bytes, far more than its headers announce; the rest is dropped";
}

// Puts bytes already let through into the file.
void Output(int vc, cp_pdu& r, const uint8_t* data, uint64_t n) {
  if (r.file == nullptr || n == 0) return;
  if (std::fwrite(data, 1, n, r.file) != n) {
    FailFile(vc, r, WithErrno("write failed", errno));
    return;
  }
  r.written += n;
}

void Write(int vc, cp_pdu& r, const uint8_t* data, int32_t n) {
  if (r.file == nullptr || n <= 0) return;
  const std::string why = BoundRefusal(r, 0, n);
  if (!why.empty()) {
    FailFile(vc, r, why);
    return;
  }
  Output(vc, r, data, static_cast<uint64_t>(n));
}

// Moves the temporary file out of the way to "NAME.part" when that is free, and says
// under which name it is kept.
std::string KeepVisible(cp_pdu& r, const std::string& temp) {
  int err = 0;
  const std::string part = std::string(r.disk_name) + ".part";
  if (disk::MoveIfFree(temp, InOutput(part), err)) return part;
  return r.temp_name;
}

const char* Describe(disk::Occupant kind) {
  return kind == disk::Occupant::other ? "a directory, FIFO or device is at that name"
                                       : "what is at that name cannot be looked at";
}

// Puts the ended file under its name. A complete file replaces a regular file or a
// link there (the link itself, never its target); an unfinished or failed one takes the
// name only when it is free, so that a whole file is never replaced by part of one.
// Returns false when the file could not be put under its name (reported, counted).
bool Place(int vc, cp_pdu& r, bool complete, bool counted_failed) {
  const std::string temp = InOutput(r.temp_name);
  const std::string final_path = InOutput(r.disk_name);
  const disk::Look at = disk::LookAt(final_path);
  auto fail = [&](const std::string& why) {
    const std::string kept = KeepVisible(r, temp);
    Report(vc, r, (why + "; kept as '" + kept + "'").c_str());
    if (!counted_failed) ++vc_stats[vc].files_failed;
    return false;
  };
  if (at.kind == disk::Occupant::file &&
      ProtectedFiles().count({at.device, at.inode}) != 0) {
    return fail("cannot create file: it would replace a recording being read");
  }
  if (at.kind == disk::Occupant::other || at.kind == disk::Occupant::unknown) {
    return fail(std::string("cannot create file: ") + Describe(at.kind));
  }
  int err = 0;
  if (complete) {
    if (!disk::Replace(temp, final_path, err)) {
      return fail(WithErrno("cannot put the file under its name", err));
    }
    const completed_file now = {vc, r.file_damage != 0, channel_table_run};
    auto [at_name, fresh] = CompletedNames().try_emplace(final_path, now);
    if (!fresh && at_name->second.run == channel_table_run) {
      ++vc_stats[vc].files_replaced;
      channel_stats& earlier = vc_stats[at_name->second.vc];
      --(at_name->second.damaged ? earlier.files_damaged : earlier.files_clean);
    }
    at_name->second = now;
    return true;
  }
  if (disk::MoveIfFree(temp, final_path, err)) return true;
  if (!disk::IsExists(err)) return fail(WithErrno("cannot put the file under its name", err));
  const std::string kept = KeepVisible(r, temp);
  Notice(vc, r, "left unfinished as '" + kept + "': a file of that name exists");
  return true;
}

// The record no longer has a file in progress.
void ForgetFile(cp_pdu& r) {
  r.file = nullptr;
  r.filename[0] = '\0';
  r.file_damage = 0;
  r.text[0] = '\0';
  r.disk_name[0] = '\0';
  r.temp_name[0] = '\0';
}

// Files take their names in the order they ended: files of the same name that ended
// before this one and still wait for their packets end first.
void EndNamesakesBefore(const cp_pdu& r) {
  if (r.disk_name[0] == '\0') return;
  for (;;) {
    const deferred_end* earlier = nullptr;
    for (const deferred_end& d : DeferredEnds()) {
      if (&d.record == &r) break;
      if (std::strcmp(d.record.disk_name, r.disk_name) == 0) {
        earlier = &d;
        break;
      }
    }
    if (earlier == nullptr) return;
    // Its channel's packets and marks are applied, its own among them: it leaves the list.
    pipeline::Apply(earlier->vc, true, ApplyDecoded);
  }
}

// Closes the file, puts it under its name and counts it as completed when `complete`, as
// unfinished otherwise. A file that failed earlier has no stream and counts no more, but
// what it wrote is put in place like an unfinished file.
void CloseFile(int vc, cp_pdu& r, bool complete) {
  EndNamesakesBefore(r);
  const bool has_temp = r.temp_name[0] != '\0';
  if (r.file != nullptr) {
    FILE* f = r.file;
    r.file = nullptr;
    // Flushed first, so that the last bytes have met the disk before the name is checked.
    const bool flushed = std::fflush(f) == 0;
    const int flush_error = errno;
    const bool unlinked = flushed && disk::Unlinked(f);
    const bool closed = CloseStream(f);
    if (!flushed || !closed) {
      Report(vc, r, WithErrno("close failed", flushed ? errno : flush_error).c_str());
      ++vc_stats[vc].files_failed;
      if (has_temp) Place(vc, r, false, true);
    } else if (unlinked) {
      Report(vc, r, "removed while it was written (output directory deleted?)");
      ++vc_stats[vc].files_failed;
    } else if (!has_temp || Place(vc, r, complete, false)) {
      if (complete) {
        ++vc_stats[vc].files_completed;
        if (r.file_damage == 0) ++vc_stats[vc].files_clean;
        if (file_done_hook != nullptr) file_done_hook(vc, r.disk_name);
      } else {
        ++vc_stats[vc].files_unfinished;
      }
      if (r.file_damage != 0) {
        ++vc_stats[vc].files_damaged;
        if (file_damage_hook != nullptr) file_damage_hook(vc, r.disk_name, r.file_damage);
      }
    }
  } else if (has_temp) {
    Place(vc, r, false, true);  // failed earlier: counted and reported then
  }
  ForgetFile(r);
}

// The mark of a file that ended behind its packets: they are written, it ends now.
void FinishDeferred(deferred_end& d) {
  CloseFile(d.vc, d.record, d.complete);
  DeferredEnds().remove_if([&](const deferred_end& e) { return &e == &d; });
}

// Ends the channel's file (see CloseFile). A file whose packets are still with the
// workers ends when they are written: the channel's record is copied for it, its packets
// are sent there, and a mark behind them ends it. The frame walk does not wait, and the
// workers have the channel's next file to decode meanwhile.
void EndFile(int vc, cp_pdu& r, bool complete) {
  if (!pipeline::PendingFor(vc, &r)) {
    CloseFile(vc, r, complete);
    return;
  }
  deferred_end& d = DeferredEnds().emplace_back(deferred_end{vc, complete, r});
  pipeline::Retarget(vc, &r, &d.record);
  pipeline::Mark(vc, &d);
  ForgetFile(r);
}

// Creates the file under a temporary name of its own in the output directory: a new
// file that no link or other file can stand in for, with a leading dot that no name
// from the downlink keeps, so that it never meets a finished file's name.
FILE* CreateTemp(cp_pdu& r, int& err) {
  std::string stem(r.disk_name);
  if (stem.size() > TEMP_NAME_CHARS) {
    size_t keep = TEMP_NAME_CHARS;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + stem + ".lrit-";
    for (int i = 0; i < 6; ++i) name += kLetters[disk::RandomBits() % 36];
    FILE* f = disk::CreateNew(InOutput(name), err);
    if (f != nullptr) {
      std::memcpy(r.temp_name, name.c_str(), name.size() + 1);
      return f;
    }
    if (!disk::IsExists(err)) return nullptr;
  }
  return nullptr;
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
  bool cut = false;
  const std::string name = DiskFileName(r.text[0] != '\0' ? r.text : r.filename, r.segment, &cut);
  std::memcpy(r.disk_name, name.c_str(), name.size() + 1);
  r.written = 0;
  r.zero_filled = 0;
  r.received = 0;
  if (cut || r.text_cut != 0) Notice(vc, r, "name cut to 255 bytes");
  int err = 0;
  r.file = CreateTemp(r, err);
  if (r.file == nullptr) {
    FailFile(vc, r, WithErrno("cannot create file", err));
    return;
  }
  GiveBuffer(r.file);
}

// Whether a decoded packet's output (`size` bytes after `pending` bytes already let
// through) may go into the file: empty when it may, else why not; the caller fails the
// file once what was let through before is written. A packet that failed stands as
// zeros, as many as it would have decoded to: counted, the file named as damaged when it
// ends, and bounded by the bytes the file had received when the packet came (`received`).
std::string DecodedRefusal(int vc, cp_pdu& r, uint64_t pending, int32_t size, bool decoded,
                           uint64_t received) {
  if (!decoded) {
    ++vc_stats[vc].packets_failed;
    r.file_damage |= DAMAGE_DECOMPRESSION;
    const uint64_t zeros = static_cast<uint64_t>(std::max(size, 0));
    if (r.zero_filled + zeros > received * ZERO_FILL_PER_BYTE) {
      return "packets that failed to decompress would write " +
             std::to_string(r.zero_filled + zeros) + " zero bytes for " +
             std::to_string(received) + " bytes received; the rest is dropped";
    }
    r.zero_filled += zeros;
  }
  return BoundRefusal(r, pending, size);
}

void WriteDecoded(int vc, cp_pdu& r, const uint8_t* output, int32_t size, bool decoded,
                  uint64_t received) {
  const std::string why = DecodedRefusal(vc, r, 0, size, decoded, received);
  if (!why.empty()) {
    FailFile(vc, r, why);
    return;
  }
  Output(vc, r, output, static_cast<uint64_t>(std::max(size, 0)));
}

// Packets decoded by a worker, written where the channel's packets have come to: what
// their file has become by then (failed, for one) decides, as if they were decoded now.
void ApplyDecoded(pipeline::RiceJob& j) {
  if (j.mark != nullptr) {
    FinishDeferred(*static_cast<deferred_end*>(j.mark));
    return;
  }
  cp_pdu& r = *j.record;
  // The channel table was cleared since: the file in progress they belonged to is
  // forgotten. A file that had ended keeps its own record.
  if (&r == &vcid[j.vc] && j.run != channel_table_run) return;
  if (r.file == nullptr) return;
  // The batch's outputs lie back to back from its start: the packets let through, up to
  // the first refused or the first whose decompressor could not be set up, go into the
  // file in one write.
  uint64_t span = 0;
  std::string why;
  for (size_t i = 0; i < j.failed_at; ++i) {
    const pipeline::RicePacket& p = j.packets[i];
    why = DecodedRefusal(j.vc, r, span, p.out_size, p.decoded, p.received);
    if (!why.empty()) break;
    span += static_cast<uint64_t>(std::max(p.out_size, 0));
  }
  Output(j.vc, r, j.output.get(), span);
  if (r.file == nullptr) return;
  if (!why.empty()) {
    FailFile(j.vc, r, why);
  } else if (j.failed_at < j.packets.size()) {
    FailFile(j.vc, r, "decompressor failed: " + j.error);
  }
}

// Continuation or last segment: the data field without its CRC, through the Rice
// decompressor when the file's headers announced compression.
void WriteBody(int vc, cp_pdu& r) {
  const int32_t n = r.packet_length + 1 - CRC_SIZE;
  const uint8_t* data = r.buffer + CP_PDU_HEADER_SIZE;
  // A data field of nothing but the CRC (or less) carries no image data: nothing is
  // written, and the decompressor is not asked to make a packet out of no input. A file
  // without a stream has none either while packets of it wait for a worker: only a
  // new file gives the channel a stream, and that waits for them.
  if (r.file == nullptr || n <= 0) return;
  // Headers whose image cannot be decoded, or that ask for more output per packet than
  // any instrument sends, would only yield empty packets: the file is failed instead,
  // so that the loss is reported rather than written as a short file.
  const int32_t capacity =
      r.compression == 1
          ? CRiceDecompression::CapacityFor(r.bits_per_pixel, r.columns, r.lines_per_packet)
          : 0;
  if (r.compression == 1 && capacity != 0 && pipeline::Threads() > 1) {
    const pipeline::RiceParams params{r.rice_flags, r.bits_per_pixel, r.pixels_per_block,
                                      r.columns, r.lines_per_packet};
    pipeline::Submit(vc, &r, channel_table_run, params, capacity, data, n, r.received,
                     ApplyDecoded);
    return;
  }
  Settle(vc);
  if (r.file == nullptr) return;
  if (r.compression != 1) {
    Write(vc, r, data, n);
    return;
  }
  if (capacity == 0) {
    FailFile(vc, r, "image structure and Rice records give no decodable packet size");
    return;
  }
  try {
    CRiceDecompression rice(r.rice_flags, r.bits_per_pixel, r.pixels_per_block, r.columns,
                            r.lines_per_packet);
    const bool decoded = rice.Decompress(data, n);
    WriteDecoded(vc, r, rice.Ptr(), rice.Size(), decoded, r.received);
  } catch (const std::exception& e) {
    // The decompressor reports bad data itself (zero bytes for the packet); what
    // arrives here is a failure to set it up, such as an allocation failure.
    FailFile(vc, r, std::string("decompressor failed: ") + e.what());
  }
}

}  // namespace

std::string DamageText(uint32_t damage) {
  static constexpr std::pair<uint32_t, const char*> kWords[] = {
      {DAMAGE_FRAMES_LOST, "frames lost"},
      {DAMAGE_CRC, "CRC failed"},
      {DAMAGE_PACKETS_LOST, "packets lost"},
      {DAMAGE_CUT_SHORT, "packet cut short"},
      {DAMAGE_DECOMPRESSION, "decompression failed"},
  };
  std::string text;
  for (const auto& [bit, word] : kWords) {
    if ((damage & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

void ProtectFile(uint64_t device, uint64_t inode) { ProtectedFiles().insert({device, inode}); }

bool ProtectPath(const std::string& path) {
  uint64_t device = 0, inode = 0;
  if (!disk::IdentityOf(path, device, inode)) return false;
  ProtectFile(device, inode);
  return true;
}

uint64_t OutputBound(uint64_t header_bytes, uint64_t data_field_bits, bool compressed,
                     uint32_t bits_per_pixel, uint32_t columns, uint32_t lines) {
  // Data field lengths count bits; the image as stored takes 1, 2 or 4 bytes a sample.
  uint64_t data = data_field_bits / 8 + (data_field_bits % 8 != 0 ? 1 : 0);
  if (compressed) {
    const uint64_t sample = bits_per_pixel > 16 ? 4 : bits_per_pixel > 8 ? 2 : 1;
    data = std::max<uint64_t>(data, sample * columns * lines);
  }
  // No announcement can reach this far; it only keeps the sums below from wrapping.
  constexpr uint64_t kCeiling = uint64_t{1} << 60;
  const uint64_t announced = std::min(kCeiling, header_bytes + std::min(data, kCeiling));
  return std::max(2 * announced, announced + OUTPUT_MARGIN);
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
  // The segment number belongs to this file alone; a name is never suffixed with the
  // number of the channel's previous file.
  r.segment = -1;
  r.text_cut = 0;
  if (len < 18) return;
  if (len >= 26) {
    r.data_field_bits = 0;
    for (int i = 18; i < 26; ++i) r.data_field_bits = r.data_field_bits << 8 | d[i];
  }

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
      r.lines = static_cast<uint16_t>(Be16(d + s + 6));
      r.compression = d[s + 8];
      s += 9;  // fixed size, whatever the length field says
    } else if (type == ANNOTATION) {
      if (length < 3) {
        r.filename[std::min(text, NAME_MAX_CHARS)] = '\0';
        r.text[text] = '\0';
        s += 3;
        continue;
      }
      if (s + length > len) break;
      // A second annotation record continues the first. The record's own field holds
      // the first 67 characters; the whole text (up to 1023 bytes) names the file.
      const size_t n = std::min<size_t>(length - 3, TEXT_MAX_CHARS - text);
      if (n < length - 3) r.text_cut = 1;
      std::memcpy(r.text + text, d + s + 3, n);
      text += n;
      r.text[text] = '\0';
      const size_t short_text = std::min(text, NAME_MAX_CHARS);
      std::memcpy(r.filename, r.text, short_text);
      r.filename[short_text] = '\0';
      s += length;
    } else if (type == SEGMENT_IDENTIFICATION && length == SEGMENT_RECORD_LENGTH) {
      if (s + length > len) break;
      r.segment = static_cast<int32_t>(Be16(d + s + 5));  // after the image identifier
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
        if (r.filename[0] != '\0') {
          r.received += static_cast<uint64_t>(DataFieldLength(r));
          WriteBody(vc, r);
        }
        break;
      case FIRST:
        StartFile(vc, r);
        r.received += static_cast<uint64_t>(DataFieldLength(r));
        Write(vc, r, head, head_size);
        break;
      case LAST:
        if (r.filename[0] != '\0') {
          r.received += static_cast<uint64_t>(DataFieldLength(r));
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

void FinishPackets() {
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (pipeline::Pending(vc)) pipeline::Apply(vc, true, ApplyDecoded);
  }
}

void WriteFinishedPackets() { pipeline::ApplyFinished(ApplyDecoded); }

void SetDecompressionThreads(int n) {
  FinishPackets();
  pipeline::SetThreads(n);
}

int DecompressionThreads() { return std::max(1, pipeline::Threads()); }

void Close_All_Files() {
  FinishPackets();
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (vcid[vc].filename[0] != '\0') EndFile(vc, vcid[vc], false);
  }
}
