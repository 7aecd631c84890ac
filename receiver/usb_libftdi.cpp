// Real FTDI devices through libftdi1 (Linux, macOS).
//
// The D2XX driver keeps reading the device in the background and FT_GetQueueStatus reports
// what it has gathered; libftdi only reads when asked. A reader thread per open device does
// the gathering here, into a bounded queue. When the queue is full the thread stops reading,
// so the bridge's own buffer fills and the device holds back, as it would with D2XX.
// Reset and purge are carried out by that thread between two reads, because libftdi keeps
// read state in its context that they change.
#include <ftdi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "receiver/byte_queue.h"
#include "receiver/usb_backend.h"

namespace lrit {

namespace {

constexpr int kReadChunk = 4096;
constexpr uint32_t kQueueCapacity = 4u << 20;  // minutes of any LRIT downlink
constexpr int kReadTimeoutMs = 500;            // bounds how long closing can wait for a read

// The FTDI devices attached now (the usual FTDI vendor and product ids). Owns its context
// until a device of the list is opened with it.
struct DeviceList {
  ftdi_context* context = ftdi_new();
  ftdi_device_list* devices = nullptr;
  int count = -1;  // negative: listing failed

  DeviceList() {
    if (context != nullptr) count = ftdi_usb_find_all(context, &devices, 0, 0);
  }
  ~DeviceList() {
    if (devices != nullptr) ftdi_list_free(&devices);
    if (context != nullptr) ftdi_free(context);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  libusb_device* At(uintptr_t index) const {
    ftdi_device_list* entry = devices;
    for (uintptr_t i = 0; entry != nullptr && i < index; ++i) entry = entry->next;
    return entry != nullptr ? entry->dev : nullptr;
  }

  // Serial number and description, each into a buffer of `size` bytes (or null to skip).
  bool Strings(libusb_device* device, char* serial, char* description, int size) const {
    const int status = ftdi_usb_get_strings(context, device, nullptr, 0, description,
                                            description != nullptr ? size : 0, serial,
                                            serial != nullptr ? size : 0);
    if (status != 0) Report("reading the device's strings");
    return status == 0;
  }

  void Report(const char* what) const {
    std::fprintf(stderr, "libftdi: %s failed: %s\n", what,
                 context != nullptr ? ftdi_get_error_string(context) : "out of memory");
  }
};

class FtdiDevice {
 public:
  explicit FtdiDevice(ftdi_context* context) : context_(context) {
    context_->usb_read_timeout = kReadTimeoutMs;
    reader_ = std::thread([this] { Run(); });
  }

  ~FtdiDevice() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
    ftdi_usb_close(context_);
    ftdi_free(context_);
  }

  // Writing needs none of libftdi's read state and goes straight out.
  FT_STATUS Write(const uint8_t* bytes, uint32_t count, uint32_t* written) {
    const int sent = ftdi_write_data(context_, bytes, static_cast<int>(count));
    if (sent < 0) return FT_IO_ERROR;
    if (written != nullptr) *written = static_cast<uint32_t>(sent);
    return FT_OK;
  }

  uint32_t Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

  // Sleeps until the reader thread has queued more than `bytes`, or `timeout_ms` passes.
  void Wait(uint32_t bytes, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return queue_.size() > bytes || stopping_; });
  }

  uint32_t Read(uint8_t* bytes, uint32_t count) {
    uint32_t taken = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken = queue_.Pop(bytes, count);
    }
    changed_.notify_all();
    return taken;
  }

  // Hands a reset (mask 0) or purge to the reader thread and waits until it is done.
  FT_STATUS Control(bool reset, uint32_t mask) {
    std::unique_lock<std::mutex> lock(mutex_);
    request_ = reset ? kReset : static_cast<int>(mask);
    request_pending_ = true;
    changed_.notify_all();
    done_.wait(lock, [this] { return !request_pending_; });
    return request_status_;
  }

 private:
  static constexpr int kReset = -1;

  void Run() {
    uint8_t chunk[kReadChunk];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (request_pending_) {
        CarryOutRequest();
        continue;
      }
      if (queue_.Room() < kReadChunk) {
        changed_.wait(lock);
        continue;
      }
      lock.unlock();
      const int got = ftdi_read_data(context_, chunk, kReadChunk);
      if (got < 0) {
        // Device gone or failing: try again later rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      lock.lock();
      if (got > 0) {
        queue_.Push(chunk, static_cast<uint32_t>(got));
        arrived_.notify_all();
      }
    }
  }

  // Called with mutex_ held. A purge also drops what was read before it completes.
  void CarryOutRequest() {
    int status = 0;
    if (request_ == kReset) {
      status = ftdi_usb_reset(context_);
      queue_.Clear();
    } else {
      const bool rx = (request_ & FT_PURGE_RX) != 0;
      const bool tx = (request_ & FT_PURGE_TX) != 0;
      if (rx && tx) {
        status = ftdi_tcioflush(context_);
      } else if (rx) {
        status = ftdi_tciflush(context_);
      } else if (tx) {
        status = ftdi_tcoflush(context_);
      }
      if (rx) queue_.Clear();
    }
    request_status_ = status == 0 ? FT_OK : FT_IO_ERROR;
    request_pending_ = false;
    done_.notify_all();
  }

  ftdi_context* context_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;  // room in the queue, a request, or stopping
  std::condition_variable done_;     // a request carried out
  std::condition_variable arrived_;  // bytes added to the queue
  ByteQueue queue_{kQueueCapacity};
  bool stopping_ = false;
  bool request_pending_ = false;
  int request_ = 0;
  FT_STATUS request_status_ = FT_OK;
};

FtdiDevice* open_device = nullptr;

FtdiDevice* Device(FT_HANDLE handle) {
  return open_device != nullptr && handle == open_device ? open_device : nullptr;
}

FT_STATUS FtdiListDevices(void* arg1, void* arg2, uint32_t flags) {
  const DeviceList list;
  if (list.count < 0) {
    list.Report("listing the USB devices");
    return FT_IO_ERROR;
  }
  if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
    *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(list.count);
    return FT_OK;
  }
  if ((flags & FT_LIST_BY_INDEX) == 0) return FT_INVALID_PARAMETER;
  libusb_device* device = list.At(reinterpret_cast<uintptr_t>(arg1));
  if (device == nullptr) return FT_DEVICE_NOT_FOUND;
  char* text = static_cast<char*>(arg2);
  const bool by_description = (flags & FT_OPEN_BY_DESCRIPTION) != 0;
  static_assert(FT_SERIAL_NUMBER_SIZE == FT_DESCRIPTION_SIZE);
  if (!list.Strings(device, by_description ? nullptr : text, by_description ? text : nullptr,
                    FT_DESCRIPTION_SIZE)) {
    return FT_DEVICE_NOT_OPENED;
  }
  return FT_OK;
}

FT_STATUS FtdiOpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
  if (flags != FT_OPEN_BY_DESCRIPTION && flags != FT_OPEN_BY_SERIAL_NUMBER) {
    return FT_INVALID_PARAMETER;
  }
  if (open_device != nullptr) return FT_DEVICE_NOT_OPENED;
  DeviceList list;
  if (list.count < 0) {
    list.Report("listing the USB devices");
    return FT_IO_ERROR;
  }
  const char* wanted = static_cast<const char*>(arg);
  for (uintptr_t i = 0; i < static_cast<uintptr_t>(list.count); ++i) {
    libusb_device* device = list.At(i);
    char text[FT_DESCRIPTION_SIZE] = {};
    const bool by_description = flags == FT_OPEN_BY_DESCRIPTION;
    if (!list.Strings(device, by_description ? nullptr : text, by_description ? text : nullptr,
                      sizeof text)) {
      continue;
    }
    if (std::strcmp(text, wanted) != 0) continue;
    if (ftdi_usb_open_dev(list.context, device) != 0) {
      list.Report("opening the device");
      return FT_DEVICE_NOT_OPENED;
    }
    ftdi_context* context = list.context;
    ftdi_list_free(&list.devices);  // the open device keeps its own reference
    list.context = nullptr;         // now owned by the device
    open_device = new FtdiDevice(context);
    *handle = open_device;
    return FT_OK;
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FtdiWrite(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  return device->Write(static_cast<const uint8_t*>(buffer), count, written);
}

FT_STATUS FtdiRead(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  const uint32_t taken = device->Read(static_cast<uint8_t*>(buffer), count);
  if (returned != nullptr) *returned = taken;
  return FT_OK;
}

FT_STATUS FtdiGetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  *rx_bytes = device->Queued();
  return FT_OK;
}

FT_STATUS FtdiPurge(FT_HANDLE handle, uint32_t mask) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  if ((mask & (FT_PURGE_RX | FT_PURGE_TX)) == 0) return FT_OK;
  return device->Control(false, mask);
}

FT_STATUS FtdiResetDevice(FT_HANDLE handle) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  return device->Control(true, 0);
}

FT_STATUS FtdiWaitForData(FT_HANDLE handle, uint32_t bytes, uint32_t timeout_ms) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  device->Wait(bytes, timeout_ms);
  return FT_OK;
}

FT_STATUS FtdiClose(FT_HANDLE handle) {
  FtdiDevice* device = Device(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  delete device;
  open_device = nullptr;
  return FT_OK;
}

}  // namespace

const usb_backend hardware_usb_backend = {
    "libftdi1",           FtdiListDevices, FtdiOpenEx,      FtdiWrite, FtdiRead,
    FtdiGetQueueStatus, FtdiPurge,       FtdiResetDevice, FtdiClose, FtdiWaitForData,
};

}  // namespace lrit
