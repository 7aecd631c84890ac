#include <cstdint>
#include <cstdio>

#include "receiver/receiver.h"
#include "receiver/usb.h"

namespace {

// The device index travels in the value of the listing's first argument.
void* DeviceIndex(uintptr_t index) { return reinterpret_cast<void*>(index); }

}  // namespace

int32_t OpenUSB() {
  uint32_t device_count = 0;
  char serial_number[64] = {};
  char description[256] = {};

  ftStatus = FT_ListDevices(&device_count, nullptr, FT_LIST_NUMBER_ONLY);
  if (ftStatus != FT_OK) {
    printf("List number of devices failed\n");
    return 0;
  }
  if (device_count == 1) {
    printf("\tThere is %ld device attached\n", static_cast<long>(device_count));
  } else {
    printf("\tThere are %ld devices attached\n", static_cast<long>(device_count));
  }

  ftStatus = FT_ListDevices(DeviceIndex(0), serial_number,
                            FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
  if (ftStatus != FT_OK) {
    printf("Obtaining serial number of device 0 failed\n");
    return 0;
  }
  serial_number[sizeof serial_number - 1] = '\0';
  printf("\tSerial Number of device 0: %s\n", serial_number);

  ftStatus = FT_ListDevices(DeviceIndex(0), description,
                            FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  if (ftStatus != FT_OK) {
    printf("Obtaining description of device 0 failed\n");
    return 0;
  }
  description[sizeof description - 1] = '\0';
  printf("\tDescription of device 0: %s\n", description);

  ftStatus = FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &ftHandle);
  if (ftStatus != FT_OK) {
    printf("\tFailed to open device 0.\n");
    return 0;
  }
  printf("\tDevice 0 opened.\n");
  return 1;
}
