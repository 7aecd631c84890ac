#include <cstdint>
#include <cstdio>

#include "receiver/console.h"
#include "receiver/receiver.h"
#include "receiver/usb.h"

namespace {

uint32_t bytes_written = 0;  // handed to FT_Write, never examined

void Send(uint8_t command) { ftStatus = FT_Write(ftHandle, &command, 1, &bytes_written); }

void Reset_And_Purge() {
  ftStatus = FT_ResetDevice(ftHandle);
  ftStatus = FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
}

bool Receiver_Sending() {
  ftStatus = FT_GetQueueStatus(ftHandle, &BytesRecQueue);
  return BytesRecQueue >= SYNC_DATA_THRESHOLD;
}

// The probe's bytes are thrown away and the command that worked is sent again on empty
// queues, so the stream starts on a unit boundary.
void Restart_With(uint8_t command) {
  Send(RECEIVER_COMMAND_1);
  console::Sleep(SYNC_SHORT_PAUSE_MS);
  Reset_And_Purge();
  Send(command);
}

}  // namespace

int32_t Sync() {
  Send(RECEIVER_COMMAND_0);
  console::Sleep(SYNC_SHORT_PAUSE_MS);
  Reset_And_Purge();
  Send(RECEIVER_COMMAND_2);
  console::Sleep(SYNC_LONG_PAUSE_MS);
  if (Receiver_Sending()) {
    Restart_With(RECEIVER_COMMAND_2);
    return 1;
  }

  // No reset or purge here: bytes that arrived after the first command still count.
  Send(RECEIVER_COMMAND_1);
  console::Sleep(SYNC_SHORT_PAUSE_MS);
  Send(RECEIVER_COMMAND_3);
  console::Sleep(SYNC_LONG_PAUSE_MS);
  if (Receiver_Sending()) {
    Restart_With(RECEIVER_COMMAND_3);
    return 1;
  }

  printf("Failed to sync, press any key to exit.\n");
  console::getchar();
  return 0;
}
