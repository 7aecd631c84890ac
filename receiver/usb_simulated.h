// The simulated receiver: a recording of 1024-byte units replayed as if a receiver streamed it,
// for tests and demonstrations without hardware. The backend (simulated_usb_backend) builds it
// from the environment:
//   LRIT_SIMULATED_RECEIVER          the recording; setting it selects this backend
//   LRIT_SIMULATED_RECEIVER_COMMAND  2 (default) or 3: the command byte that starts the stream
//   LRIT_SIMULATED_RECEIVER_RATE     bits per second to pace delivery at; default: as fast as read
//   LRIT_SIMULATED_RECEIVER_LOOP     1: start over at the end of the recording, endlessly
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "common/status.h"
#include "receiver/byte_queue.h"

namespace lrit {

struct simulation_options {
  uint8_t stream_command = '2';  // starts the stream; the other of '2' and '3' does nothing
  uint64_t rate = 0;             // bits per second; 0: as fast as the queue is read
  bool loop = false;             // repeat the recording endlessly
};

// Reads the options from the environment; a bad value fails, saying which variable and why.
Result<simulation_options> SimulationOptionsFromEnvironment();

constexpr uint32_t SIMULATED_UNIT_SIZE = 1024;
// Units the receive queue holds at most; delivery waits while it is full.
constexpr uint32_t SIMULATED_QUEUE_UNITS = 64;

class SimulatedReceiver {
 public:
  // Microseconds on a steady clock.
  using clock = uint64_t (*)();

  SimulatedReceiver(std::unique_ptr<std::istream> recording, const simulation_options& options,
                    clock now);

  uint64_t unit_count() const { return unit_count_; }
  // Bytes after the last whole unit of the recording; they are never sent.
  uint32_t trailing_bytes() const { return trailing_bytes_; }

  // Acts on each byte written to the device.
  void Command(uint8_t byte);
  // Received bytes waiting, after delivering what the stream has produced by now.
  uint32_t Queued();
  // Microseconds from now until more than `bytes` are queued: 0 when they already are,
  // UINT64_MAX when that will not happen without a command (stream stopped or finished).
  uint64_t MicrosUntil(uint32_t bytes);
  // Takes up to `count` waiting bytes; returns how many.
  uint32_t Read(uint8_t* bytes, uint32_t count);
  // Reset and purge both lose what was received and not read.
  void EmptyQueue() { queue_.Clear(); }
  // True once a recording that does not loop has been delivered to its end.
  bool finished() const { return finished_; }

 private:
  void Deliver();
  bool NextUnit();

  std::unique_ptr<std::istream> recording_;
  simulation_options options_;
  clock now_;
  uint64_t unit_count_ = 0;
  uint32_t trailing_bytes_ = 0;

  ByteQueue queue_{SIMULATED_QUEUE_UNITS * SIMULATED_UNIT_SIZE};
  bool streaming_ = false;
  bool finished_ = false;
  uint64_t next_unit_ = 0;       // index of the unit to load next
  uint8_t unit_[SIMULATED_UNIT_SIZE] = {};
  uint32_t unit_offset_ = SIMULATED_UNIT_SIZE;  // bytes of unit_ already delivered
  uint64_t stream_start_ = 0;    // clock at the stream command
  uint64_t delivered_ = 0;       // bytes delivered since the stream command
};

}  // namespace lrit
