// Stands in for the hardware backend when libftdi1 was not found at build time: the program
// still builds and runs (the simulated receiver works), and asking for a real receiver says
// what to install.
#include <cstdio>

#include "receiver/usb_backend.h"

namespace lrit {

namespace {

FT_STATUS MissingListDevices(void*, void*, uint32_t) {
  static bool told = false;
  if (!told) {
    told = true;
    std::fprintf(stderr,
                 "lrit-capture was built without support for USB receivers: libftdi1 was not "
                 "found at build time.\n"
                 "Install it, then build again in a fresh build folder (for example "
                 "'rm -rf build && make'):\n"
                 "  Debian, Ubuntu: sudo apt-get install libftdi1-dev pkg-config\n"
                 "  macOS (Homebrew): brew install libftdi pkg-config\n"
                 "To try lrit-capture without a receiver, set LRIT_SIMULATED_RECEIVER to a "
                 "recording (see README.md).\n");
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS MissingOpenEx(void*, uint32_t, FT_HANDLE*) { return FT_DEVICE_NOT_FOUND; }
FT_STATUS MissingTransfer(FT_HANDLE, void*, uint32_t, uint32_t*) { return FT_INVALID_HANDLE; }
FT_STATUS MissingGetQueueStatus(FT_HANDLE, uint32_t*) { return FT_INVALID_HANDLE; }
FT_STATUS MissingPurge(FT_HANDLE, uint32_t) { return FT_INVALID_HANDLE; }
FT_STATUS MissingHandle(FT_HANDLE) { return FT_INVALID_HANDLE; }

}  // namespace

const usb_backend hardware_usb_backend = {
    "none (libftdi1 missing at build time)",
    MissingListDevices, MissingOpenEx, MissingTransfer, MissingTransfer,
    MissingGetQueueStatus, MissingPurge, MissingHandle, MissingHandle, nullptr,
};

}  // namespace lrit
