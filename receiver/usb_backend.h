// Backends of the USB device interface. Each is a table of the eight operations and the wait
// for data; the calls of usb.h go to the one that is active. Only the backend files know a
// USB library.
#pragma once

#include "receiver/usb.h"

namespace lrit {

struct usb_backend {
  const char* name;
  FT_STATUS (*list_devices)(void* arg1, void* arg2, uint32_t flags);
  FT_STATUS (*open_ex)(void* arg, uint32_t flags, FT_HANDLE* handle);
  FT_STATUS (*write)(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written);
  FT_STATUS (*read)(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned);
  FT_STATUS (*get_queue_status)(FT_HANDLE handle, uint32_t* rx_bytes);
  FT_STATUS (*purge)(FT_HANDLE handle, uint32_t mask);
  FT_STATUS (*reset_device)(FT_HANDLE handle);
  FT_STATUS (*close)(FT_HANDLE handle);
  // WaitForData; null: returns at once (a scripted device whose data is already there).
  FT_STATUS (*wait_for_data)(FT_HANDLE handle, uint32_t bytes, uint32_t timeout_ms);
};

// The real-hardware backend this build carries: libftdi1, the D2XX DLL, or one that explains
// what to install. Exactly one of the backend files defining it is compiled (CMake).
extern const usb_backend hardware_usb_backend;
// Replays a recording of 1024-byte units (usb_simulated.h).
extern const usb_backend simulated_usb_backend;

// The environment variable that selects the simulated receiver and names its recording.
constexpr const char* SIMULATED_RECEIVER_VARIABLE = "LRIT_SIMULATED_RECEIVER";

// The backend in use: chosen at the first call, the simulated receiver when
// LRIT_SIMULATED_RECEIVER is set and not empty, the hardware backend otherwise.
const usb_backend& ActiveUsbBackend();
// Makes `backend` the active one (tests); null chooses again at the next call.
void UseUsbBackend(const usb_backend* backend);

}  // namespace lrit
