/*
 * Routes the device calls and the wait for data to one backend table, after checks that are the
 * same for every backend. The table is picked at the first call that needs it and then stays in
 * use until UseUsbBackend changes it. The device globals are only defined here: the functions work
 * on the handles and pointers passed in, and callers store the results.
 */
#include "receiver/usb.h"

#include <cstdlib>

#include "receiver/usb_backend.h"

FT_HANDLE ftHandle = nullptr;
FT_STATUS ftStatus = FT_OK;
uint32_t BytesRecQueue = 0;

namespace lrit {

namespace {

// Null means that no backend has been chosen yet.
const usb_backend* active = nullptr;

const usb_backend& ChooseBackend() {
  const char* recording = std::getenv(SIMULATED_RECEIVER_VARIABLE);
  if (recording != nullptr && recording[0] != '\0') return simulated_usb_backend;
  return hardware_usb_backend;
}

}  // namespace

const usb_backend& ActiveUsbBackend() {
  // The environment is consulted only while nothing is chosen, so a later change of the variable
  // has no effect until UseUsbBackend(nullptr).
  if (active == nullptr) active = &ChooseBackend();
  return *active;
}

// Keeps the pointer, not a copy, so the table must outlive its use.
void UseUsbBackend(const usb_backend* backend) { active = backend; }

FT_STATUS WaitForData(FT_HANDLE handle, uint32_t bytes, uint32_t timeout_ms) {
  if (handle == nullptr) return FT_INVALID_HANDLE;
  const usb_backend& backend = ActiveUsbBackend();
  // FT_OK here means only that there was nothing to wait with, not that data is queued.
  if (backend.wait_for_data == nullptr) return FT_OK;
  return backend.wait_for_data(handle, bytes, timeout_ms);
}

}  // namespace lrit

// A call on a handle that was never opened fails here, before any backend sees it, so a
// failed OpenUSB leaves every later call harmless.

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
  // The flag decides which pointer is required. A listing by index carries the index in arg1,
  // where device 0 looks like a null pointer, so only arg2 can be checked.
  if ((flags & FT_LIST_NUMBER_ONLY) != 0 ? arg1 == nullptr : arg2 == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  return lrit::ActiveUsbBackend().list_devices(arg1, arg2, flags);
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
  if (arg == nullptr || handle == nullptr) return FT_INVALID_PARAMETER;
  return lrit::ActiveUsbBackend().open_ex(arg, flags, handle);
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written) {
  // Cleared before the handle check, so a rejected call also reports 0 bytes.
  if (written != nullptr) *written = 0;
  if (handle == nullptr) return FT_INVALID_HANDLE;
  return lrit::ActiveUsbBackend().write(handle, buffer, count, written);
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
  if (returned != nullptr) *returned = 0;
  if (handle == nullptr) return FT_INVALID_HANDLE;
  return lrit::ActiveUsbBackend().read(handle, buffer, count, returned);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
  if (rx_bytes == nullptr) return FT_INVALID_PARAMETER;
  // A failed query reports an empty queue, so no caller reads on a stale count.
  *rx_bytes = 0;
  if (handle == nullptr) return FT_INVALID_HANDLE;
  const FT_STATUS status = lrit::ActiveUsbBackend().get_queue_status(handle, rx_bytes);
  if (status != FT_OK) *rx_bytes = 0;
  return status;
}

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
  if (handle == nullptr) return FT_INVALID_HANDLE;
  return lrit::ActiveUsbBackend().purge(handle, mask);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  if (handle == nullptr) return FT_INVALID_HANDLE;
  return lrit::ActiveUsbBackend().reset_device(handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  if (handle == nullptr) return FT_INVALID_HANDLE;
  // The handle arrives by value, so the caller's own variable still holds it after closing.
  return lrit::ActiveUsbBackend().close(handle);
}
