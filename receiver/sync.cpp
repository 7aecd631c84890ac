#include <cstdint>
#include <cstdio>

#include "receiver/console.h"
#include "receiver/receiver.h"
#include "receiver/usb.h"

namespace lrit {
namespace {

uint32_t bytes_written = 0;  // handed to FT_Write, never examined

void Send(uint8_t command) { ftStatus = FT_Write(ftHandle, &command, 1, &bytes_written); }

void ResetAndPurge() {
  ftStatus = FT_ResetDevice(ftHandle);
  ftStatus = FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
}

bool ReceiverSending() {
  ftStatus = FT_GetQueueStatus(ftHandle, &BytesRecQueue);
  return BytesRecQueue >= SYNC_DATA_THRESHOLD;
}

// The probe's bytes are thrown away and the command that worked is sent again on empty
// queues, so the stream starts on a unit boundary.
void RestartWith(uint8_t command) {
  Send(RECEIVER_STOP_STREAM);
  console::Sleep(SYNC_SHORT_PAUSE_MS);
  ResetAndPurge();
  Send(command);
}

}  // namespace
}  // namespace lrit

int32_t Sync() {
  using namespace lrit;
  Send(RECEIVER_HALT);
  console::Sleep(SYNC_SHORT_PAUSE_MS);
  ResetAndPurge();
  Send(RECEIVER_START_STREAM);
  console::Sleep(SYNC_LONG_PAUSE_MS);
  if (ReceiverSending()) {
    RestartWith(RECEIVER_START_STREAM);
    return 1;
  }

  // No reset or purge here: bytes that arrived after the first command still count.
  Send(RECEIVER_STOP_STREAM);
  console::Sleep(SYNC_SHORT_PAUSE_MS);
  Send(RECEIVER_START_STREAM_ALT);
  console::Sleep(SYNC_LONG_PAUSE_MS);
  if (ReceiverSending()) {
    RestartWith(RECEIVER_START_STREAM_ALT);
    return 1;
  }

  printf("Failed to sync, press any key to exit.\n");
  console::getchar();
  return 0;
}
