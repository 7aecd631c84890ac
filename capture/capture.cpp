#include "capture/capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/program.h"
#include "capture/status.h"
#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "receiver/console.h"
#include "receiver/receiver.h"
#include "receiver/usb.h"

namespace {

// A frame is read only while more than one frame's worth is queued.
constexpr uint32_t kReadThreshold = FRAME_SIZE;
// Longest sleep while waiting for data: a key press or stop signal is seen within it. At
// 1 Mbit/s a frame arrives every 8 ms, so the wait ends on arrivals long before this.
constexpr uint32_t kWaitMs = 20;

uint32_t bytes_returned = 0;  // handed to FT_Read

FILE* recording = nullptr;
std::string recording_path;
bool recording_failed = false;

void StopRecording(const char* what, int err) {
  StatusNote(std::string(kProgram) + ": recording '" + recording_path + "': " + what + ": " +
             std::strerror(err) + "; recording stopped, capture goes on");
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
    StatusNote(std::string(kProgram) + ": recording '" + recording_path + "': close failed: " +
               std::strerror(flushed ? errno : err));
    recording_failed = true;
  }
}

// Write failures of received files, one line per file (file output gives up on a file at
// its first failure), named as on disk: the received text may hold control characters.
void ReportFileError(int vc, const char* name, const char* what) {
  StatusNote(std::string(kProgram) + ": VC " + std::to_string(vc) + ": file '" +
             SafeFileName(name) + "': " + what);
}

bool WriteFailed() {
  if (recording_failed) return true;
  for (int vc = 0; vc < VCID_COUNT; ++vc)
    if (vc_stats[vc].files_failed != 0) return true;
  return false;
}

// Where capture's end-of-run summary is printed (the same report as lrit-decode's).
void ReportEndOfRun() {}

}  // namespace

bool StartRecording(const char* path) {
  recording_path = path;
  recording_failed = false;
  recording = std::fopen(path, "ab");
  if (recording == nullptr) {
    std::fprintf(stderr, "%s: cannot open the recording '%s': %s\n", kProgram, path,
                 std::strerror(errno));
    return false;
  }
  return true;
}

void CaptureFrames() {
  for (;;) {
    if (console::kbhit()) return;
    StatusTick();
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

int RunCapture() {
  file_error_hook = ReportFileError;
  file_done_hook = StatusFileDone;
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
  ReportEndOfRun();
  return WriteFailed() ? CAPTURE_WRITE_FAILED : 0;
}
