#include "capture/capture.h"

#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "receiver/console.h"
#include "receiver/receiver.h"
#include "receiver/usb.h"

namespace {

// A frame is read only while more than one frame's worth is queued.
constexpr uint32_t kReadThreshold = FRAME_SIZE;

uint32_t bytes_returned = 0;  // handed to FT_Read

}  // namespace

void CaptureFrames() {
  for (;;) {
    if (console::kbhit()) return;
    ftStatus = FT_GetQueueStatus(ftHandle, &BytesRecQueue);
    if (BytesRecQueue <= kReadThreshold) continue;
    ftStatus = FT_Read(ftHandle, &frame, FRAME_SIZE, &bytes_returned);
    // A failed or short read leaves stale bytes in part of `frame`: not a frame to decode.
    if (ftStatus != FT_OK || bytes_returned != static_cast<uint32_t>(FRAME_SIZE)) continue;
    Process_Frame();
  }
}

void Shutdown() {
  FT_Close(ftHandle);
  Close_All_Files();
}

int RunCapture() {
  Initialize();
  OpenUSB();  // without an open device Sync fails in its turn
  if (Sync() == 0) return CAPTURE_SYNC_FAILED;
  CaptureFrames();
  Shutdown();
  return 0;
}
