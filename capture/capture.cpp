#include "capture/capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "capture/products.h"
#include "capture/program.h"
#include "capture/stats.h"
#include "capture/status.h"
#include "channel/channel.h"
#include "demux/frame.h"
#include "common/names.h"
#include "files/file_output.h"
#include "files/files.h"
#include "report/file_tally.h"
#include "receiver/console.h"
#include "receiver/receiver.h"
#include "receiver/usb.h"
#include "report/summary.h"

namespace lrit {

namespace {

// A frame is read only while more than one frame's worth is queued.
constexpr uint32_t kReadThreshold = FRAME_SIZE;
// Longest sleep while waiting for data: a key press or stop signal is seen within it. At
// 1 Mbit/s a frame arrives every 8 ms, so the wait ends on arrivals long before this.
constexpr uint32_t kWaitMs = 20;

uint32_t bytes_returned = 0;  // handed to FT_Read

// How many file events wait for the lines and the tally before the next are lost.
constexpr size_t kEventQueue = 1 << 16;
constexpr size_t kProductQueue = 4096;

// --stats rewrites its file this often.
constexpr auto kStatsInterval = std::chrono::seconds(5);

std::string stats_path;  // empty: no --stats
std::chrono::steady_clock::time_point stats_next;
bool stats_failure_told = false;

FILE* recording = nullptr;
std::string recording_path;
bool recording_failed = false;

void StopRecording(const char* what, int err) {
  StatusNote(std::string(PROGRAM_NAME) + ": recording '" + recording_path + "': " + what +
             ": " + std::strerror(err) + "; recording stopped, capture goes on");
  recording_failed = true;
  std::fclose(recording);
  recording = nullptr;
}

void RecordUnit() {
  if (recording == nullptr) return;
  if (std::fwrite(&frame, 1, FRAME_SIZE, recording) != static_cast<size_t>(FRAME_SIZE)) {
    StopRecording("write failed", errno);
  }
}

void CloseRecording() {
  if (recording == nullptr) return;
  FILE* f = recording;
  recording = nullptr;
  const bool flushed = std::fflush(f) == 0;
  const int err = errno;
  if (std::fclose(f) != 0 || !flushed) {
    StatusNote(std::string(PROGRAM_NAME) + ": recording '" + recording_path +
               "': close failed: " + std::strerror(flushed ? errno : err));
    recording_failed = true;
  }
}

// File output's events for the user: write failures of received files, one line per file
// (file output gives up on a file at its first failure), and files left unfinished (taken
// over by their channel's next file, or still coming when the capture stopped: under
// their names, but not whole), named as on disk, as the received text may hold control
// characters; and completed files for the status.
class FileLines : public FileConsumer {
 public:
  void OnFileEvent(const file_event& e) override {
    const std::string file = std::string(PROGRAM_NAME) + ": VC " + std::to_string(e.vc) +
                             ": file '" + SafeFileName(e.name) + "'";
    if (e.kind == file_event_kind::failed) {
      StatusNote(file + ": " + e.what);
    } else if (e.kind == file_event_kind::unfinished) {
      StatusNote(file + " left unfinished (" +
                 (e.at_end ? "the capture stopped before its last segment came"
                           : "the channel's next file began before its last segment came") +
                 ")");
    } else if (e.kind == file_event_kind::done) {
      StatusFileDone(e.vc, e.name, e.damage != 0);
    }
  }
};

// The damaged files of the capture running now, for the summary and --stats.
const FileTally* run_files = nullptr;
ProductsConsumer* run_products = nullptr;  // with --products

// --http: the station of the capture running now, and when it next gets the counters.
Station* run_station = nullptr;
constexpr auto kHttpInterval = std::chrono::seconds(1);
std::chrono::steady_clock::time_point http_next;

bool WriteFailed() {
  if (recording_failed) return true;
  for (int vc = 0; vc < VCID_COUNT; ++vc)
    if (vc_stats[vc].files_failed != 0) return true;
  return false;
}

// What the frames of the run amount to: every frame read was a whole unit.
input_figures Figures() {
  input_figures input;
  input.frames = FramesSeen();
  input.bytes = input.frames * FRAME_SIZE;
  if (run_files != nullptr) {
    input.damaged = run_files->Damaged();
    input.unfinished = run_files->Unfinished();
  }
  if (run_products != nullptr) input.products = run_products->Figures();
  return input;
}

// Rewrites the --stats file. Its first failure of the run is told, later ones are not, so
// that a long run does not repeat it every few seconds.
Status WriteRunStats(bool finished) {
  Status written = WriteCaptureStats(stats_path.c_str(), Figures(), finished);
  if (!written.ok() && !stats_failure_told) {
    std::fprintf(stderr, "%s: --stats: %s\n", PROGRAM_NAME, written.why().c_str());
    stats_failure_told = true;
  }
  return written;
}

void StatsTick() {
  if (stats_path.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < stats_next) return;
  stats_next = now + kStatsInterval;
  (void)WriteRunStats(false);  // told once; the final figures decide the exit status
}

// The same report as lrit-decode's: the per-channel summary, unless the user asked for
// quiet, and the final --stats figures.
Status ReportEndOfRun() {
  if (capture_status != status_mode::off) PrintSummary(stderr, PROGRAM_NAME, Figures());
  if (stats_path.empty()) return Status();
  return WriteRunStats(true);
}

// Gives the station the counters once a second.
void HttpTick() {
  if (run_station == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < http_next) return;
  http_next = now + kHttpInterval;
  run_station->Publish(Figures());
}

}  // namespace

Status StartStats(const char* path) {
  if (!CAPTURE_STATS_AVAILABLE) {
    return Status::Failed("--stats is not available in this build (it needs nlohmann-json)");
  }
  // Written once before the receiver starts, so that a path that cannot be written stops
  // the program before anything is received.
  if (const Status written = WriteCaptureStats(path, Figures(), false); !written.ok()) {
    return Status::Failed("--stats: " + written.why());
  }
  stats_path = path;
  stats_next = std::chrono::steady_clock::now() + kStatsInterval;
  stats_failure_told = false;
  return Status();
}

Status StartRecording(const char* path) {
  recording_path = path;
  recording_failed = false;
  recording = std::fopen(path, "ab");
  if (recording == nullptr) {
    return Status::Failed(std::string("cannot open the recording '") + path +
                          "': " + std::strerror(errno));
  }
  return Status();
}

void CaptureFrames() {
  for (;;) {
    if (console::kbhit()) return;
    StatusTick();
    StatsTick();
    HttpTick();
    ftStatus = FT_GetQueueStatus(ftHandle, &BytesRecQueue);
    if (BytesRecQueue <= kReadThreshold) {
      WaitForData(ftHandle, kReadThreshold, kWaitMs);
      continue;
    }
    ftStatus = FT_Read(ftHandle, &frame, FRAME_SIZE, &bytes_returned);
    // A failed or short read leaves stale bytes in part of `frame`: not a frame to decode.
    if (ftStatus != FT_OK || bytes_returned != static_cast<uint32_t>(FRAME_SIZE)) continue;
    RecordUnit();
    Process_Frame();
  }
}

void Shutdown() {
  FT_Close(ftHandle);
  Close_All_Files();
  CloseRecording();
}

int RunCapture(const std::string& output_dir, KeySet keys, Station* station,
               ProductsConsumer* products) {
  // The consumers outlive file output, which delivers their last events as it ends.
  FileLines lines;
  FileTally tally;
  // Captured frames exist nowhere else: every file is on the device before it takes its name.
  FileOutput output({output_dir, 1, true, true, std::move(keys)});
  output.AddConsumer(lines, "the file report", kEventQueue);
  output.AddConsumer(tally, "the summary", kEventQueue);
  if (station != nullptr) output.AddConsumer(*station, "--http", kEventQueue);
  run_files = &tally;
  run_station = station;
  http_next = std::chrono::steady_clock::now();
  // Images may take seconds each: their own queue, as lrit-decode gives them.
  if (products != nullptr) output.AddConsumer(*products, "--products", kProductQueue);
  run_products = products;
  struct forget {
    ~forget() {
      run_files = nullptr;
      run_station = nullptr;
      run_products = nullptr;
    }
  } forget_at_return;
  Initialize();
  OpenUSB();  // without an open device Sync fails in its turn
  if (Sync() == 0) {
    CloseRecording();
    return CAPTURE_SYNC_FAILED;
  }
  StatusStart();
  CaptureFrames();
  StatusEnd();
  Shutdown();
  output.Flush();
  // The images still missing segments, now that no more can come.
  const bool products_written = products == nullptr || products->Finish();
  if (station != nullptr) station->Publish(Figures());
  const Status stats_written = ReportEndOfRun();
  return WriteFailed() || !stats_written.ok() || !products_written ? CAPTURE_WRITE_FAILED : 0;
}

}  // namespace lrit
