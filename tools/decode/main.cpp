// lrit-decode: rebuilds the LRIT files of recorded downlink frames, offline.
//
// Every frame of the recordings goes through Process_Frame, the same per-frame step
// that live capture runs, and the files still in progress at the end are closed by
// Close_All_Files, as capture's shutdown closes them. What differs from capture is
// only where frames come from and that problems are reported.

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"

namespace {

const char* const kProgram = "lrit-decode";

enum class Format { units, vcdu, cadu };

struct FormatInfo {
  const char* name;
  size_t record_size;   // bytes per record in the recording
  size_t vcdu_offset;   // where the VCDU starts inside a record
  size_t copy_size;     // bytes copied into `frame`
};

// units: the receiver's 1024-byte units as they come.
// vcdu:  bare 892-byte VCDUs (CCSDS 732.0: 6-byte header, 2-byte M_PDU header, 884-byte zone).
// cadu:  1024-byte CADUs, the 4-byte attached sync marker 1A CF FC 1D (CCSDS 131.0 section 9)
//        followed by the 1020 bytes of VCDU and Reed-Solomon check symbols.
const FormatInfo kFormats[] = {
    {"units", 1024, 0, 1024},
    {"vcdu", 892, 0, 892},
    {"cadu", 1024, 4, 1020},
};

const uint8_t kSyncMarker[4] = {0x1A, 0xCF, 0xFC, 0x1D};

// Large reads keep the system-call cost per frame negligible; the buffer is a whole
// number of records of every format so that only the last read of a recording leaves a
// remainder. 892 * 1024 bytes = 913408, about 0.9 MB.
constexpr size_t kReadBufferSize = 892 * 1024;

int exit_status = 0;
uint64_t file_errors = 0;

// Called by file output whenever a file cannot be created or written.
void ReportFileError(int vc, const char* name, const char* what) {
  // File output gives up on a file at its first failure, so this is one line per file.
  ++file_errors;
  // Named as on disk: the received text may hold control characters.
  std::fprintf(stderr, "%s: VC %d: file '%s': %s\n", kProgram, vc, SafeFileName(name).c_str(),
               what);
}

// Reported by file output for what is worth knowing but is no failure.
void ReportFileNotice(int vc, const char* name, const char* what) {
  std::fprintf(stderr, "%s: VC %d: file '%s': %s\n", kProgram, vc, SafeFileName(name).c_str(),
               what);
}

uint64_t damaged_files = 0;

// Called by file output when a file ends with damage: named here, the run exits 3.
void ReportDamage(int vc, const char* name, uint32_t damage) {
  ++damaged_files;
  std::fprintf(stderr, "VC %d: file '%s': damaged (%s)\n", vc, SafeFileName(name).c_str(),
               DamageText(damage).c_str());
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: %s [--format units|vcdu|cadu] [--output-dir DIR] RECORDING...\n"
               "\n"
               "Rebuilds the LRIT files carried by recorded downlink frames, exactly as the\n"
               "capture program does live, and decompresses Rice-compressed image data.\n"
               "The recordings are read in the order given, as one stream of frames.\n"
               "\n"
               "Options:\n"
               "  --format units   back-to-back 1024-byte units as the receiver delivers them\n"
               "                   (default)\n"
               "  --format vcdu    back-to-back 892-byte VCDUs, as SDR front-ends record them\n"
               "  --format cadu    back-to-back 1024-byte CADUs: sync marker 1A CF FC 1D, then\n"
               "                   the derandomised, error-corrected VCDU\n"
               "  --output-dir DIR write the files into DIR (must exist; default: current\n"
               "                   directory)\n"
               "  --help           show this text\n"
               "\n"
               "A summary goes to standard error at the end. Exit status: 0 when every frame\n"
               "was read and every file written; 3 when every file was written but some are\n"
               "damaged (each is named); 1 when a file could not be written or a recording\n"
               "could not be read to its end; 2 when nothing was decoded (usage error,\n"
               "missing output directory, recording that cannot be opened).\n",
               kProgram);
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The progress line: shown only on a terminal and only once a run has lasted a second.
class Progress {
 public:
  Progress(uint64_t total_bytes) : total_(total_bytes), enabled_(isatty(STDERR_FILENO) == 1) {
    start_ = Now();
    next_ = start_ + 1.0;
  }

  void Update(uint64_t bytes, uint64_t frames) {
    if (!enabled_) return;
    const double now = Now();
    if (now < next_) return;
    next_ = now + 0.25;
    shown_ = true;
    const double mb = static_cast<double>(bytes) / 1e6;
    const double rate = mb / (now - start_);
    if (total_ > 0)
      std::fprintf(stderr, "\r%s: %.1f of %.1f MB (%.0f%%), %" PRIu64 " frames, %.0f MB/s\033[K",
                   kProgram, mb, static_cast<double>(total_) / 1e6,
                   100.0 * static_cast<double>(bytes) / static_cast<double>(total_), frames, rate);
    else
      std::fprintf(stderr, "\r%s: %.1f MB, %" PRIu64 " frames, %.0f MB/s\033[K", kProgram, mb,
                   frames, rate);
    std::fflush(stderr);
  }

  void Finish() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  uint64_t total_;
  bool enabled_;
  bool shown_ = false;
  double start_;
  double next_;
};

struct RunCounts {
  uint64_t bytes = 0;          // bytes read from all recordings
  uint64_t frames = 0;         // frames handed to Process_Frame
  uint64_t bad_markers = 0;    // CADUs skipped because their sync marker was wrong
  uint64_t partial_records = 0;
};

// Reads one recording and feeds its frames to Process_Frame. Returns false when the
// recording could not be opened or read to its end (a message has been printed).
bool DecodeRecording(const char* path, const FormatInfo& format, std::vector<uint8_t>& buffer,
                     RunCounts& counts, Progress& progress) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", kProgram, path,
                 std::strerror(errno));
    return false;
  }
  // Output never replaces a recording being read, whatever name the downlink gives.
  struct stat opened;
  const bool known = fstat(fd, &opened) == 0;
  const bool sized = known && S_ISREG(opened.st_mode);
  if (known) ProtectFile(opened.st_dev, opened.st_ino);
  uint64_t read_here = 0;
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  uint8_t* const frame_bytes = reinterpret_cast<uint8_t*>(&frame);
  uint64_t offset = 0;      // offset in the recording of buffer[0]
  size_t held = 0;          // bytes in buffer
  uint64_t bad_here = 0;
  bool ok = true;

  // Feeds the first `whole` bytes of the buffer, whole records, to the frame step.
  auto decode = [&](size_t whole) {
    for (size_t at = 0; at < whole; at += format.record_size) {
      const uint8_t* record = buffer.data() + at;
      if (format.vcdu_offset != 0 && std::memcmp(record, kSyncMarker, 4) != 0) {
        if (bad_here == 0)
          std::fprintf(stderr,
                       "%s: %s: frame at byte %" PRIu64
                       " does not start with the sync marker 1A CF FC 1D; skipped\n",
                       kProgram, path, offset + at);
        ++bad_here;
        continue;
      }
      std::memcpy(frame_bytes, record + format.vcdu_offset, format.copy_size);
      Process_Frame();
      ++counts.frames;
    }
  };
  for (;;) {
    const ssize_t got = read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "%s: cannot read recording '%s' at byte %" PRIu64 ": %s\n", kProgram,
                   path, offset + held, std::strerror(errno));
      ok = false;
      break;
    }
    if (got == 0) break;
    held += static_cast<size_t>(got);
    read_here += static_cast<uint64_t>(got);
    counts.bytes += static_cast<uint64_t>(got);
    // Fill the buffer before decoding, so that pipes and short reads still give
    // whole records.
    if (held < buffer.size()) continue;

    const size_t whole = held - held % format.record_size;
    decode(whole);
    std::memmove(buffer.data(), buffer.data() + whole, held - whole);
    offset += whole;
    held -= whole;
    progress.Update(counts.bytes, counts.frames);
  }

  // The last, partly filled buffer.
  if (ok) {
    const size_t whole = held - held % format.record_size;
    decode(whole);
    if (held > whole) {
      std::fprintf(stderr,
                   "%s: %s ends with a partial frame of %zu bytes (a frame is %zu bytes); "
                   "ignored\n",
                   kProgram, path, held - whole, format.record_size);
      ++counts.partial_records;
    }
  }
  if (ok && sized && read_here < static_cast<uint64_t>(opened.st_size)) {
    std::fprintf(stderr,
                 "%s: recording '%s' shrank while it was read: %" PRIu64 " of %" PRIu64
                 " bytes\n",
                 kProgram, path, read_here, static_cast<uint64_t>(opened.st_size));
    ok = false;
  }
  if (bad_here > 1)
    std::fprintf(stderr, "%s: %s: %" PRIu64 " frames without the sync marker skipped in all\n",
                 kProgram, path, bad_here);
  counts.bad_markers += bad_here;
  close(fd);
  return ok;
}

void PrintSummary(const RunCounts& counts) {
  std::fprintf(stderr, "%s: %" PRIu64 " frames read (%.1f MB)", kProgram, counts.frames,
               static_cast<double>(counts.bytes) / 1e6);
  if (counts.bad_markers > 0)
    std::fprintf(stderr, ", %" PRIu64 " skipped for a wrong sync marker", counts.bad_markers);
  std::fprintf(stderr, "\n");

  // packets: handed to file output; cut short: of those, ended early by the next header;
  // dropped: ended before their header was whole, or too long to hold. Unfinished files
  // are those closed before their last segment came: at the end of the recordings, or
  // when a new file took the channel over.
  // completed: files whole under their name at the end (a file that replaced one
  // completed earlier in the run counts once, under replaced); failed packets: Rice
  // packets that did not decode, written as zeros.
  std::fprintf(stderr, "  %-5s %9s %9s %9s %9s %9s %8s %10s %6s %14s\n", "VC", "frames",
               "packets", "cut short", "dropped", "completed", "replaced", "unfinished",
               "failed", "failed packets");
  channel_stats total{};
  auto row = [](const char* label, const channel_stats& s) {
    std::fprintf(stderr,
                 "  %-5s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64
                 " %8" PRIu64 " %10" PRIu64 " %6" PRIu64 " %14" PRIu64 "\n",
                 label, s.frames, s.packets, s.cut_short, s.dropped,
                 s.files_completed - s.files_replaced, s.files_replaced, s.files_unfinished,
                 s.files_failed, s.packets_failed);
  };
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    const channel_stats& s = vc_stats[vc];
    if (s.frames == 0) continue;
    row(std::to_string(vc).c_str(), s);
    total.frames += s.frames;
    total.packets += s.packets;
    total.cut_short += s.cut_short;
    total.dropped += s.dropped;
    total.files_completed += s.files_completed;
    total.files_unfinished += s.files_unfinished;
    total.files_failed += s.files_failed;
    total.files_replaced += s.files_replaced;
    total.packets_failed += s.packets_failed;
  }
  std::fprintf(stderr, "  %-5s %9" PRIu64 "\n", "fill", vc_stats[FILL_VCID].frames);
  total.frames += vc_stats[FILL_VCID].frames;
  row("all", total);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed stderr (a pipe into `head`) must not end the run: messages are lost, files
  // are not.
  signal(SIGPIPE, SIG_IGN);
  const FormatInfo* format = &kFormats[0];
  const char* output_dir = nullptr;

  static const option kOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"output-dir", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'f': {
        format = nullptr;
        for (const FormatInfo& f : kFormats)
          if (std::strcmp(optarg, f.name) == 0) format = &f;
        if (format == nullptr) {
          std::fprintf(stderr, "%s: unknown format '%s' (use units, vcdu or cadu)\n", kProgram,
                       optarg);
          return 2;
        }
        break;
      }
      case 'o':
        output_dir = optarg;
        break;
      case 'h':
        PrintUsage(stdout);
        return 0;
      default:
        if (optopt != 0 && optopt != '?')
          std::fprintf(stderr, "%s: option '%s' needs a value\n", kProgram, argv[optind - 1]);
        else
          std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[optind - 1]);
        std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
        return 2;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no recording given\n", kProgram);
    std::fprintf(stderr, "Usage: %s [--format units|vcdu|cadu] [--output-dir DIR] RECORDING...\n",
                 kProgram);
    return 2;
  }

  if (output_dir != nullptr) {
    struct stat st;
    if (stat(output_dir, &st) != 0) {
      if (errno == ENOENT)
        std::fprintf(stderr, "%s: output directory '%s' does not exist\n", kProgram, output_dir);
      else
        std::fprintf(stderr, "%s: output directory '%s': %s\n", kProgram, output_dir,
                     std::strerror(errno));
      return 2;
    }
    if (!S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s: output directory '%s' is not a directory\n", kProgram,
                   output_dir);
      return 2;
    }
    output_directory = output_dir;
  }

  // Every recording is checked before the first frame is decoded, so that a mistyped
  // name does not leave half the output behind.
  uint64_t total_bytes = 0;
  for (int i = optind; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", kProgram, argv[i],
                   std::strerror(errno));
      return 2;
    }
    if (S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s: recording '%s' is a directory\n", kProgram, argv[i]);
      return 2;
    }
    const int fd = open(argv[i], O_RDONLY | O_NONBLOCK);  // a FIFO must not block here
    if (fd < 0) {
      std::fprintf(stderr, "%s: cannot open recording '%s': %s\n", kProgram, argv[i],
                   std::strerror(errno));
      return 2;
    }
    close(fd);
    if (S_ISREG(st.st_mode)) total_bytes += static_cast<uint64_t>(st.st_size);
  }

  file_error_hook = ReportFileError;
  file_notice_hook = ReportFileNotice;
  file_damage_hook = ReportDamage;
  Initialize();
  std::memset(&frame, 0, sizeof frame);

  std::vector<uint8_t> buffer(kReadBufferSize);
  RunCounts counts;
  Progress progress(total_bytes);
  for (int i = optind; i < argc; ++i)
    if (!DecodeRecording(argv[i], *format, buffer, counts, progress)) exit_status = 1;
  progress.Finish();

  // Files still in progress are closed as capture's shutdown closes them; they keep
  // what arrived. A file that failed has been reported already.
  for (int vc = 0; vc < VCID_COUNT; ++vc)
    if (vcid[vc].filename[0] != '\0' && vcid[vc].file != nullptr)
      std::fprintf(stderr, "%s: VC %d: file '%s' left unfinished (its last segment never came)\n",
                   kProgram, vc, vcid[vc].disk_name);
  Close_All_Files();

  PrintSummary(counts);
  if (file_errors > 0) {
    std::fprintf(stderr, "%s: %" PRIu64 " file error%s: some files were not written in full\n",
                 kProgram, file_errors, file_errors == 1 ? "" : "s");
    exit_status = 1;
  }
  if (exit_status == 0 && damaged_files > 0) exit_status = 3;
  return exit_status;
}
