/*
 * Finds the attached FTDI devices and opens one of them, leaving its handle in ftHandle and the
 * status of the last device call in ftStatus. ListUSB prints a table and keeps its statuses local,
 * while OpenUSB counts the devices, settles on an index, reads that device's serial number and
 * description, and opens it by one of the two strings. Both read the strings through ListByIndex.
 * The two selection globals have to be set before OpenUSB runs.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "receiver/receiver.h"
#include "receiver/usb.h"

namespace lrit {

uint32_t open_device_index = 0;
std::string open_device_description;

namespace {

// The device index travels in the value of the listing's first argument.
void* DeviceIndex(uintptr_t index) { return reinterpret_cast<void*>(index); }

FT_STATUS ListByIndex(uint32_t index, uint32_t what, char* buffer, size_t size) {
  const FT_STATUS status = FT_ListDevices(DeviceIndex(index), buffer, FT_LIST_BY_INDEX | what);
  // Done even when the call failed, so callers can treat the buffer as a string; a 64-byte buffer
  // keeps at most 63 characters. `size` must not be 0.
  buffer[size - 1] = '\0';
  return status;
}

// The index of the first device whose description is `wanted`, or `count` when none has it.
uint32_t FindDescription(uint32_t count, const std::string& wanted) {
  for (uint32_t i = 0; i < count; ++i) {
    char description[256] = {};
    // The match is exact, including case. A device whose description cannot be read is passed over
    // and the search goes on.
    if (ListByIndex(i, FT_OPEN_BY_DESCRIPTION, description, sizeof description) == FT_OK &&
        wanted == description) {
      return i;
    }
  }
  // Valid indexes end at count - 1, so count itself is free to mean "not found"; with no devices
  // this returns 0, which still equals count.
  return count;
}

}  // namespace

Status ListUSB() {
  uint32_t device_count = 0;
  if (FT_ListDevices(&device_count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
    return Status::Failed("Listing the FTDI devices failed.");
  }
  // An empty list is a success: only a failed count makes the Status a failure.
  if (device_count == 0) {
    printf("No FTDI device attached.\n");
    return Status();
  }
  printf("%-6s %-17s %s\n", "index", "serial number", "description");
  for (uint32_t i = 0; i < device_count; ++i) {
    char serial_number[64] = {};
    char description[256] = {};
    // One unreadable string does not end the listing; the row is printed with a placeholder, so
    // the index column stays complete.
    if (ListByIndex(i, FT_OPEN_BY_SERIAL_NUMBER, serial_number, sizeof serial_number) != FT_OK)
      std::strcpy(serial_number, "?");
    if (ListByIndex(i, FT_OPEN_BY_DESCRIPTION, description, sizeof description) != FT_OK)
      std::strcpy(description, "? (cannot be read)");
    printf("%-6lu %-17s %s\n", static_cast<unsigned long>(i), serial_number, description);
  }
  return Status();
}

}  // namespace lrit

int32_t OpenUSB() {
  using lrit::ListByIndex;
  using lrit::open_device_description;
  using lrit::open_device_index;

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

  // A description takes precedence: when one is set, open_device_index is not used, even if no
  // device matches.
  const bool by_description = !open_device_description.empty();
  uint32_t index = open_device_index;
  if (by_description) {
    index = lrit::FindDescription(device_count, open_device_description);
    if (index == device_count) {
      printf("\tNo device has the description '%s'.\n", open_device_description.c_str());
      return 0;
    }
  }
  // Widened once so that the %lu conversions below match on every platform, whatever type uint32_t
  // stands for.
  const unsigned long number = index;

  ftStatus = ListByIndex(index, FT_OPEN_BY_SERIAL_NUMBER, serial_number, sizeof serial_number);
  if (ftStatus != FT_OK) {
    printf("Obtaining serial number of device %lu failed\n", number);
    return 0;
  }
  printf("\tSerial Number of device %lu: %s\n", number, serial_number);

  ftStatus = ListByIndex(index, FT_OPEN_BY_DESCRIPTION, description, sizeof description);
  if (ftStatus != FT_OK) {
    printf("Obtaining description of device %lu failed\n", number);
    return 0;
  }
  printf("\tDescription of device %lu: %s\n", number, description);

  // A device other than the first is opened by its serial number, which tells apart devices
  // of one model; one without a serial number can only be opened by its description.
  if (!by_description && index != 0 && serial_number[0] != '\0') {
    ftStatus = FT_OpenEx(serial_number, FT_OPEN_BY_SERIAL_NUMBER, &ftHandle);
  } else {
    // Index 0 comes here even when it has a serial number, as does a device found by its
    // description.
    ftStatus = FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &ftHandle);
  }
  if (ftStatus != FT_OK) {
    printf("\tFailed to open device %lu.\n", number);
    return 0;
  }
  printf("\tDevice %lu opened.\n", number);
  return 1;
}
