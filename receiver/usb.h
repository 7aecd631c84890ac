// The USB device interface of the receiver's FTDI bridge: the eight D2XX-style operations the
// program uses, their types and constants, and the device globals. Declared here from what the
// program needs; which library carries the calls out is decided by the backend (usb_backend.h).
#pragma once

#include <cstdint>

using FT_STATUS = uint32_t;  // 0 is success
using FT_HANDLE = void*;     // null: no device open

// Statuses. Backends return these; the D2XX DLL's own values pass through unchanged.
constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;

// Flags of FT_ListDevices and FT_OpenEx.
constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x80000000;
constexpr uint32_t FT_LIST_BY_INDEX = 0x40000000;
constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2;

// Masks of FT_Purge.
constexpr uint32_t FT_PURGE_RX = 1;
constexpr uint32_t FT_PURGE_TX = 2;

// Room a listing may fill: a serial number is at most 16 characters, a description at most
// 64 bytes with its terminating zero. Callers' buffers are at least this large.
constexpr int FT_SERIAL_NUMBER_SIZE = 64;
constexpr int FT_DESCRIPTION_SIZE = 64;

// FT_LIST_NUMBER_ONLY: arg1 is a uint32_t* receiving the number of devices, arg2 unused.
// FT_LIST_BY_INDEX | FT_OPEN_BY_xxx: arg1 is the device index carried in the pointer's value,
// arg2 a buffer receiving the zero-terminated serial number or description.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags);
// Opens the device whose serial number or description (flags) is the string arg.
FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written);
// Copies up to count queued receive bytes; *returned says how many.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned);
// Number of received bytes waiting to be read (0 when the call fails).
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes);
FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_Close(FT_HANDLE handle);

extern FT_HANDLE ftHandle;      // the opened receiver; null until OpenUSB opens it
extern FT_STATUS ftStatus;      // status of the last device call
extern uint32_t BytesRecQueue;  // received bytes waiting, as last queried

namespace lrit {

// Not a D2XX call: blocks until more than `bytes` received bytes are queued or `timeout_ms`
// has passed, whichever comes first, so that a reader with nothing to do sleeps instead of
// polling. Returns early on a device failure; callers query the queue again either way.
FT_STATUS WaitForData(FT_HANDLE handle, uint32_t bytes, uint32_t timeout_ms);

}  // namespace lrit
