// A scripted receiver behind the USB layer's seam, and a console with a fake clock, for tests
// of OpenUSB, Sync and the capture loop. Every call is written to one transcript, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "receiver/usb.h"

struct fake_device {
  // Listing and opening (inputs).
  FT_STATUS count_status = FT_OK;
  uint32_t count = 1;
  FT_STATUS serial_status = FT_OK;
  std::string serial = "FT4711";
  FT_STATUS description_status = FT_OK;
  std::string description = "LRIT Receiver";
  FT_STATUS open_status = FT_OK;

  // Receiver behaviour (inputs): after command byte `command` is written, `bytes` bytes of
  // `fill` arrive once the fake clock has moved on by `delay_ms`.
  struct arrival {
    uint8_t command;
    uint64_t delay_ms;
    uint32_t bytes;
  };
  std::vector<arrival> arrivals;
  std::vector<uint8_t> fill;  // repeated as the content of arriving bytes; zeros when empty

  // Capture scripting (inputs): called at each kbhit with the number of earlier kbhit calls;
  // returns whether a key is pressed. Default: never.
  std::function<bool(fake_device&, int)> on_kbhit;
  int getchar_result = 'x';
  // FT_Read hands back at most this many bytes (a short read) and this status.
  uint32_t read_limit = UINT32_MAX;
  FT_STATUS read_status = FT_OK;

  // State.
  uint64_t now_ms = 0;
  std::deque<uint8_t> queue;
  bool open = false;
  int kbhit_calls = 0;
  std::vector<std::string> transcript;

  void Receive(uint32_t bytes);  // bytes arrive now
  std::string Transcript() const;  // the transcript, entries separated by spaces

 private:
  friend struct fake_hooks;
  struct pending {
    uint64_t at_ms;
    uint32_t bytes;
  };
  std::vector<pending> pending_;
  size_t fill_position_ = 0;
  void Arrive();
  void Command(uint8_t byte);
};

// Installs `device` as the USB backend and its clock and keys as the console, and puts the
// device globals back to their start values. The destructor restores the real ones.
class fake_device_scope {
 public:
  explicit fake_device_scope(fake_device& device);
  ~fake_device_scope();
  fake_device_scope(const fake_device_scope&) = delete;
  fake_device_scope& operator=(const fake_device_scope&) = delete;
};

// A 1024-byte fill frame (virtual channel 63), the content the capture tests stream.
std::vector<uint8_t> FillFrame();
