/*
 * Plays a scripted USB receiver and a console with a fake clock, all in memory. While a
 * fake_device_scope exists, the USB layer and the console call the static hooks, which reach the
 * test's device through `current`. Writing a command byte schedules arrivals, the Sleep hook moves
 * the clock on, and Read and Query first bring in whatever is due. Code under test that polls
 * without sleeping therefore never sees a delayed arrival unless the test itself moves now_ms.
 */
#include "tests/support/fake_device.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "receiver/console.h"
#include "receiver/usb_backend.h"

namespace {
// Not owned, and null outside a scope; the hooks use it unchecked. Scopes must not be nested, as
// the end of the inner one sets it to null for the outer one as well.
fake_device* current = nullptr;
}

// The position in `fill` carries on from one arrival to the next: with a 1024-byte fill, an
// arrival of 1000 bytes is followed by one that starts at byte 1000. Clearing the queue does not
// rewind it.
void fake_device::Receive(uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) {
    queue.push_back(fill.empty() ? 0 : fill[fill_position_++ % fill.size()]);
  }
}

void fake_device::Arrive() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // An arrival with delay 0 is due at once, so it is there at the next Read or Query without any
    // Sleep.
    if (it->at_ms <= now_ms) {
      Receive(it->bytes);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void fake_device::Command(uint8_t byte) {
  for (const arrival& a : arrivals) {
    // The script is not used up: each write of the command schedules its arrivals again. Several
    // entries for one command deliver in portions: written at 100 ms, delays of 0 and 50 fall due
    // at 100 and 150.
    if (a.command == byte) pending_.push_back({now_ms + a.delay_ms, a.bytes});
  }
}

std::string fake_device::Transcript() const {
  std::string text;
  for (const std::string& entry : transcript) text += (text.empty() ? "" : " ") + entry;
  return text;
}

// The backend and console functions, all reaching `current`.
struct fake_hooks {
  static FT_STATUS List(void* arg1, void* arg2, uint32_t flags) {
    fake_device& d = *current;
    char entry[64];
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
      std::snprintf(entry, sizeof entry, "LIST%08X", static_cast<unsigned>(flags));
    } else {
      // When listing by index, arg1 is the index itself carried in a pointer, not an address to
      // read from.
      std::snprintf(entry, sizeof entry, "LIST%08X@%ju", static_cast<unsigned>(flags),
                    static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(arg1)));
    }
    d.transcript.push_back(entry);
    if (flags == FT_LIST_NUMBER_ONLY) {
      // On a failure the caller's count stays as it was.
      if (d.count_status == FT_OK) *static_cast<uint32_t*>(arg1) = d.count;
      return d.count_status;
    }
    const bool serial = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    const FT_STATUS status = serial ? d.serial_status : d.description_status;
    if (status == FT_OK) {
      // The scripted name and its terminating zero must fit the caller's buffer, whose size is not
      // known here.
      std::strcpy(static_cast<char*>(arg2), serial ? d.serial.c_str() : d.description.c_str());
    }
    return status;
  }
  static FT_STATUS Open(void* arg, uint32_t flags, FT_HANDLE* handle) {
    fake_device& d = *current;
    d.transcript.push_back("OPEN(" + std::string(static_cast<const char*>(arg)) + "," +
                           std::to_string(flags) + ")");
    // The attempt is already in the transcript, so a test also sees opens that fail; those leave
    // the handle unset.
    if (d.open_status != FT_OK) return d.open_status;
    d.open = true;
    *handle = &d;
    return FT_OK;
  }
  static FT_STATUS Write(FT_HANDLE, void* buffer, uint32_t count, uint32_t* written) {
    fake_device& d = *current;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t byte = static_cast<const uint8_t*>(buffer)[i];
      d.transcript.push_back(std::string("W") + static_cast<char>(byte));
      d.Command(byte);
    }
    *written = count;
    return FT_OK;
  }
  static FT_STATUS Read(FT_HANDLE, void* buffer, uint32_t count, uint32_t* returned) {
    fake_device& d = *current;
    d.Arrive();
    // Never waits: it returns what is queued, up to read_limit, even if that is less than `count`
    // or nothing. The bytes leave the queue even when read_status reports an error.
    uint32_t n = std::min<uint32_t>({count, d.read_limit, static_cast<uint32_t>(d.queue.size())});
    for (uint32_t i = 0; i < n; ++i) {
      static_cast<uint8_t*>(buffer)[i] = d.queue.front();
      d.queue.pop_front();
    }
    *returned = n;
    d.transcript.push_back("R" + std::to_string(n));
    return d.read_status;
  }
  static FT_STATUS Query(FT_HANDLE, uint32_t* rx_bytes) {
    fake_device& d = *current;
    d.Arrive();
    *rx_bytes = static_cast<uint32_t>(d.queue.size());
    d.transcript.push_back("Q" + std::to_string(*rx_bytes));
    return FT_OK;
  }
  static FT_STATUS Purge(FT_HANDLE, uint32_t mask) {
    fake_device& d = *current;
    d.transcript.push_back("PURGE" + std::to_string(mask));
    // Only queued bytes are dropped. Scheduled arrivals stay in pending_, even those already due
    // but not yet brought in, and come with a later Read or Query.
    if (mask & FT_PURGE_RX) d.queue.clear();
    return FT_OK;
  }
  static FT_STATUS Reset(FT_HANDLE) {
    fake_device& d = *current;
    d.transcript.push_back("RESET");
    d.queue.clear();
    return FT_OK;
  }
  static FT_STATUS Close(FT_HANDLE) {
    fake_device& d = *current;
    d.transcript.push_back("CLOSE");
    d.open = false;
    return FT_OK;
  }
  static bool Kbhit() {
    fake_device& d = *current;
    const int calls = d.kbhit_calls++;
    // The script gets 0 on the first call and may change the device, for example to let bytes
    // arrive in the middle of a capture. These calls are not in the transcript.
    return d.on_kbhit && d.on_kbhit(d, calls);
  }
  static int Getchar() {
    current->transcript.push_back("GETCHAR");
    return current->getchar_result;
  }
  static void Sleep(uint32_t milliseconds) {
    current->transcript.push_back("S" + std::to_string(milliseconds));
    current->now_ms += milliseconds;
  }
};

namespace {
// Its bytes are there at once: there is no wait for data.
const lrit::usb_backend kFakeBackend = {"fake",           fake_hooks::List,  fake_hooks::Open,
                                        fake_hooks::Write, fake_hooks::Read,  fake_hooks::Query,
                                        fake_hooks::Purge, fake_hooks::Reset, fake_hooks::Close,
                                        nullptr};
const lrit::console::ops kFakeConsole = {fake_hooks::Kbhit, fake_hooks::Getchar,
                                         fake_hooks::Sleep};
}  // namespace

fake_device_scope::fake_device_scope(fake_device& device) {
  // Set before the hooks are installed, and cleared in the destructor only after they are removed,
  // so that no hook runs without a device.
  current = &device;
  lrit::UseUsbBackend(&kFakeBackend);
  lrit::console::Use(&kFakeConsole);
  ftHandle = nullptr;
  ftStatus = FT_OK;
  BytesRecQueue = 0;
}

fake_device_scope::~fake_device_scope() {
  lrit::UseUsbBackend(nullptr);
  lrit::console::Use(nullptr);
  // Open hands out the device's own address as the handle, which must not outlast the device.
  ftHandle = nullptr;
  current = nullptr;
}

std::vector<uint8_t> FillFrame() {
  std::vector<uint8_t> unit(1024, 0x55);
  unit[0] = 0x40;  // version 1
  unit[1] = 0x3F;  // virtual channel 63
  return unit;
}
