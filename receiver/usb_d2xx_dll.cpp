// Real FTDI devices on Windows through the vendor's D2XX driver DLL, loaded when first needed,
// so that building needs no vendor SDK and the program starts even where the driver is missing.
#include <windows.h>

#include <cstdio>

#include "receiver/usb_backend.h"

namespace lrit {

namespace {

// The DLL's entry points, declared from the operations the program uses. On 64-bit Windows
// DWORD and ULONG are 32 bits wide, as uint32_t is.
using ListDevicesFn = FT_STATUS(WINAPI*)(void*, void*, uint32_t);
using OpenExFn = FT_STATUS(WINAPI*)(void*, uint32_t, FT_HANDLE*);
using WriteFn = FT_STATUS(WINAPI*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using ReadFn = FT_STATUS(WINAPI*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using GetQueueStatusFn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t*);
using PurgeFn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t);
using HandleFn = FT_STATUS(WINAPI*)(FT_HANDLE);
// FT_SetEventNotification: the driver sets a Win32 event when the chosen events occur.
using SetEventNotificationFn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t, void*);
constexpr uint32_t FT_EVENT_RXCHAR = 1;  // a character arrived

struct d2xx_library {
  bool loaded = false;
  ListDevicesFn list_devices = nullptr;
  OpenExFn open_ex = nullptr;
  WriteFn write = nullptr;
  ReadFn read = nullptr;
  GetQueueStatusFn get_queue_status = nullptr;
  PurgeFn purge = nullptr;
  HandleFn reset_device = nullptr;
  HandleFn close = nullptr;
  SetEventNotificationFn set_event_notification = nullptr;  // optional: waits sleep without it
};

template <typename Fn>
bool Bind(HMODULE module, const char* name, Fn& entry) {
  const FARPROC address = GetProcAddress(module, name);
  // Through void (*)(void), the one function type every function pointer may pass through.
  entry = reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(address));
  return address != nullptr;
}

d2xx_library Load() {
  d2xx_library library;
  // Only the program's own folder and System32 are searched: the working directory is where
  // received files are written, and a DLL must never be taken from there.
  constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = LoadLibraryExW(L"ftd2xx.dll", nullptr, kSearch);
  if (module == nullptr) module = LoadLibraryExW(L"ftd2xx64.dll", nullptr, kSearch);
  if (module == nullptr) {
    std::fprintf(stderr,
                 "The FTDI D2XX driver was not found (ftd2xx.dll). Install FTDI's D2XX driver "
                 "for Windows (the setup executable on FTDI's D2XX drivers page), or copy "
                 "ftd2xx64.dll from its package beside lrit-capture.exe, then start "
                 "lrit-capture again.\n");
    return library;
  }
  const bool complete =
      Bind(module, "FT_ListDevices", library.list_devices) &&
      Bind(module, "FT_OpenEx", library.open_ex) && Bind(module, "FT_Write", library.write) &&
      Bind(module, "FT_Read", library.read) &&
      Bind(module, "FT_GetQueueStatus", library.get_queue_status) &&
      Bind(module, "FT_Purge", library.purge) &&
      Bind(module, "FT_ResetDevice", library.reset_device) &&
      Bind(module, "FT_Close", library.close);
  if (!complete) {
    std::fprintf(stderr,
                 "The FTDI D2XX driver DLL lacks functions lrit-capture needs; install the "
                 "current D2XX driver from FTDI and start lrit-capture again.\n");
    FreeLibrary(module);
    return d2xx_library{};
  }
  Bind(module, "FT_SetEventNotification", library.set_event_notification);
  library.loaded = true;
  return library;
}

const d2xx_library* Library() {
  static const d2xx_library library = Load();
  return library.loaded ? &library : nullptr;
}

FT_STATUS DllListDevices(void* arg1, void* arg2, uint32_t flags) {
  const d2xx_library* library = Library();
  return library != nullptr ? library->list_devices(arg1, arg2, flags) : FT_DEVICE_NOT_FOUND;
}

FT_STATUS DllOpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
  const d2xx_library* library = Library();
  return library != nullptr ? library->open_ex(arg, flags, handle) : FT_DEVICE_NOT_FOUND;
}

// Once a handle exists, the library was loaded.
FT_STATUS DllWrite(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written) {
  return Library()->write(handle, buffer, count, written);
}

FT_STATUS DllRead(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
  return Library()->read(handle, buffer, count, returned);
}

FT_STATUS DllGetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
  return Library()->get_queue_status(handle, rx_bytes);
}

FT_STATUS DllPurge(FT_HANDLE handle, uint32_t mask) { return Library()->purge(handle, mask); }

FT_STATUS DllResetDevice(FT_HANDLE handle) { return Library()->reset_device(handle); }

// The event the driver sets when bytes arrive, and the device it was registered with.
HANDLE arrival_event = nullptr;
FT_HANDLE arrival_device = nullptr;
bool arrival_unavailable = false;  // no event notification: waits take 1 ms naps instead

bool WatchArrivals(const d2xx_library* library, FT_HANDLE handle) {
  if (arrival_device == handle) return true;
  if (arrival_unavailable || library->set_event_notification == nullptr) return false;
  if (arrival_event == nullptr) arrival_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (arrival_event == nullptr ||
      library->set_event_notification(handle, FT_EVENT_RXCHAR, arrival_event) != FT_OK) {
    arrival_unavailable = true;
    return false;
  }
  arrival_device = handle;
  return true;
}

FT_STATUS DllWaitForData(FT_HANDLE handle, uint32_t bytes, uint32_t timeout_ms) {
  const d2xx_library* library = Library();
  if (!WatchArrivals(library, handle)) {
    ::Sleep(1);
    return FT_OK;
  }
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    // The event is auto-reset and set by any arrival since the last wait, so bytes that came
    // between this query and the wait end the wait at once.
    uint32_t queued = 0;
    const FT_STATUS status = library->get_queue_status(handle, &queued);
    if (status != FT_OK) {
      ::Sleep(1);
      return status;
    }
    if (queued > bytes) return FT_OK;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return FT_OK;
    WaitForSingleObject(arrival_event, static_cast<DWORD>(end - now));
  }
}

FT_STATUS DllClose(FT_HANDLE handle) {
  if (arrival_device == handle) arrival_device = nullptr;
  return Library()->close(handle);
}

}  // namespace

const usb_backend hardware_usb_backend = {
    "FTDI D2XX driver",   DllListDevices, DllOpenEx,      DllWrite, DllRead,
    DllGetQueueStatus, DllPurge,        DllResetDevice, DllClose, DllWaitForData,
};

}  // namespace lrit
