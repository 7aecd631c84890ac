// Real FTDI devices on Windows through the vendor's D2XX driver DLL, loaded when first needed,
// so that building needs no vendor SDK and the program starts even where the driver is missing.
#include <windows.h>

#include <cstdio>

#include "receiver/usb_backend.h"

namespace {

// The DLL's entry points, declared from the operations the program uses. On 64-bit Windows
// DWORD and ULONG are 32 bits wide, as uint32_t is.
using List_Devices_Fn = FT_STATUS(WINAPI*)(void*, void*, uint32_t);
using Open_Ex_Fn = FT_STATUS(WINAPI*)(void*, uint32_t, FT_HANDLE*);
using Write_Fn = FT_STATUS(WINAPI*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using Read_Fn = FT_STATUS(WINAPI*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using Get_Queue_Status_Fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t*);
using Purge_Fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t);
using Handle_Fn = FT_STATUS(WINAPI*)(FT_HANDLE);

struct d2xx_library {
  bool loaded = false;
  List_Devices_Fn list_devices = nullptr;
  Open_Ex_Fn open_ex = nullptr;
  Write_Fn write = nullptr;
  Read_Fn read = nullptr;
  Get_Queue_Status_Fn get_queue_status = nullptr;
  Purge_Fn purge = nullptr;
  Handle_Fn reset_device = nullptr;
  Handle_Fn close = nullptr;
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
  library.loaded = true;
  return library;
}

const d2xx_library* Library() {
  static const d2xx_library library = Load();
  return library.loaded ? &library : nullptr;
}

FT_STATUS Dll_List_Devices(void* arg1, void* arg2, uint32_t flags) {
  const d2xx_library* library = Library();
  return library != nullptr ? library->list_devices(arg1, arg2, flags) : FT_DEVICE_NOT_FOUND;
}

FT_STATUS Dll_Open_Ex(void* arg, uint32_t flags, FT_HANDLE* handle) {
  const d2xx_library* library = Library();
  return library != nullptr ? library->open_ex(arg, flags, handle) : FT_DEVICE_NOT_FOUND;
}

// Once a handle exists, the library was loaded.
FT_STATUS Dll_Write(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written) {
  return Library()->write(handle, buffer, count, written);
}

FT_STATUS Dll_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
  return Library()->read(handle, buffer, count, returned);
}

FT_STATUS Dll_Get_Queue_Status(FT_HANDLE handle, uint32_t* rx_bytes) {
  return Library()->get_queue_status(handle, rx_bytes);
}

FT_STATUS Dll_Purge(FT_HANDLE handle, uint32_t mask) { return Library()->purge(handle, mask); }

FT_STATUS Dll_Reset_Device(FT_HANDLE handle) { return Library()->reset_device(handle); }

FT_STATUS Dll_Close(FT_HANDLE handle) { return Library()->close(handle); }

}  // namespace

const usb_backend hardware_usb_backend = {
    "FTDI D2XX driver",   Dll_List_Devices, Dll_Open_Ex,      Dll_Write, Dll_Read,
    Dll_Get_Queue_Status, Dll_Purge,        Dll_Reset_Device, Dll_Close,
};
