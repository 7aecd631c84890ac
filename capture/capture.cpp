#include "capture/capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/program.h"
#include "capture/status.h"
#include "channel/channel.h"
#include "common/cli.h"
#include "demux/frame.h"
#include "files/files.h"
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

// How many file events wait for the status line before the next are lost.
constexpr size_t kStatusQueue = 1 << 16;

// --record: every unit read, appended as it came. A failure stops the recording, not the
// capture, and is told once.
class UnitRecording {
 public:
  Status Open(const std::string& path) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "ab");
    if (file_ == nullptr)
      return Status::Failed("cannot open the recording '" + path + "': " + std::strerror(errno));
    return Status();
  }

  void Record(const void* unit, size_t size) {
    if (file_ == nullptr) return;
    if (std::fwrite(unit, 1, size, file_) != size) Stop("write failed", errno);
  }

  void Close() {
    if (file_ == nullptr) return;
    FILE* f = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(f) == 0;
    const int err = errno;
    if (std::fclose(f) != 0 || !flushed) {
      StatusNote(std::string(PROGRAM_NAME) + ": recording '" + path_ +
                 "': close failed: " + std::strerror(flushed ? errno : err));
      failed_ = true;
    }
  }

  bool failed() const { return failed_; }

  ~UnitRecording() { Close(); }

 private:
  void Stop(const char* what, int err) {
    StatusNote(std::string(PROGRAM_NAME) + ": recording '" + path_ + "': " + what + ": " +
               std::strerror(err) + "; recording stopped, capture goes on");
    failed_ = true;
    std::fclose(file_);
    file_ = nullptr;
  }

  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
};

// Completed files for the status line: its last file, and a line each in a log.
class StatusFiles : public FileConsumer {
 public:
  void OnFileEvent(const file_event& e) override {
    if (e.kind == file_event_kind::done) StatusFileDone(e.vc, e.name, e.damage != 0);
  }
};

}  // namespace

void CaptureFrames(const std::function<void()>& each_pass,
                   const std::function<void()>& each_frame) {
  uint32_t bytes_returned = 0;  // handed to FT_Read
  for (;;) {
    if (console::kbhit()) return;
    if (each_pass) each_pass();
    ftStatus = FT_GetQueueStatus(ftHandle, &BytesRecQueue);
    if (BytesRecQueue <= kReadThreshold) {
      WaitForData(ftHandle, kReadThreshold, kWaitMs);
      continue;
    }
    ftStatus = FT_Read(ftHandle, &frame, FRAME_SIZE, &bytes_returned);
    // A failed or short read leaves stale bytes in part of `frame`: not a frame to decode.
    if (ftStatus != FT_OK || bytes_returned != static_cast<uint32_t>(FRAME_SIZE)) continue;
    if (each_frame) each_frame();
    Process_Frame();
  }
}

void Shutdown() {
  FT_Close(ftHandle);
  Close_All_Files();
}

run_settings CaptureRunSettings() {
  run_settings s;
  s.program = PROGRAM_NAME;
  s.message = [](const std::string& line) { StatusNote(line); };
  s.output.threads = 1;
  s.output.sync = true;
  s.end_of_input = "the capture stopped before its last segment came";
  s.print_summary = capture_status != status_mode::off;
  s.damaged_status = 0;
  return s;
}

int RunCapture(run_settings settings, const std::string& record) {
  // The recording outlives the run, whose end may still tell of it.
  UnitRecording recording;
  RunAssembly run(std::move(settings));
  StatusFiles status_files;
  run.AddConsumer(status_files, "the status line", kStatusQueue);
  const auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, why.c_str());
    return USAGE_ERROR_STATUS;
  };
  if (!record.empty()) {
    if (const Status opened = recording.Open(record); !opened.ok()) return refuse(opened.why());
  }
  // Every frame read was a whole unit.
  const Status started = run.Start([] {
    input_figures input;
    input.frames = FramesSeen();
    input.bytes = input.frames * FRAME_SIZE;
    return input;
  });
  if (!started.ok()) return refuse(started.why());

  Initialize();
  OpenUSB();  // without an open device Sync fails in its turn
  if (Sync() == 0) return CAPTURE_SYNC_FAILED;
  StatusStart();
  CaptureFrames(
      [&run] {
        StatusTick();
        run.Tick();
      },
      [&recording] { recording.Record(&frame, FRAME_SIZE); });
  StatusEnd();
  Shutdown();
  recording.Close();
  return run.End(recording.failed() ? source_end::failed : source_end::complete);
}

}  // namespace lrit
