/*
 * Replays a recording through the same driver-style functions that real hardware is reached by. No
 * thread runs behind it: each query, read or wait first calls Deliver, which moves into the queue
 * whatever the clock says is due, so data advances only when the caller asks. The Sim functions at
 * the end turn handle-based calls into calls on one shared receiver, created by opening and
 * destroyed by closing. After opening, nothing flows until the stream command is written.
 */
#include "receiver/usb_simulated.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "receiver/usb_backend.h"

namespace lrit {

// Unset and empty variables keep their defaults, and the first bad value ends the parsing with a
// failure.
Result<simulation_options> SimulationOptionsFromEnvironment() {
  simulation_options options;
  if (const char* command = std::getenv("LRIT_SIMULATED_RECEIVER_COMMAND");
      command != nullptr && command[0] != '\0') {
    // The second character must end the string, so "23" is refused rather than read as 2.
    if ((command[0] != '2' && command[0] != '3') || command[1] != '\0') {
      return Status::Failed(std::string("LRIT_SIMULATED_RECEIVER_COMMAND must be 2 or 3, not '") +
                            command + "'");
    }
    options.stream_command = static_cast<uint8_t>(command[0]);
  }
  if (const char* rate = std::getenv("LRIT_SIMULATED_RECEIVER_RATE");
      rate != nullptr && rate[0] != '\0') {
    char* end = nullptr;
    // strtoull reports overflow only through errno and never clears it, so an older error would
    // otherwise be taken for a bad rate.
    errno = 0;
    const unsigned long long bits = std::strtoull(rate, &end, 10);
    // strtoull itself accepts leading spaces and a sign, and would turn "-1" into a huge number,
    // hence the test of the first character. Text left over, as in "9600x", leaves end short of
    // the terminator.
    if (rate[0] < '0' || rate[0] > '9' || *end != '\0' || errno != 0 || bits == 0) {
      return Status::Failed(std::string("LRIT_SIMULATED_RECEIVER_RATE must be a positive number "
                                        "of bits per second, not '") +
                            rate + "'");
    }
    options.rate = bits;
  }
  if (const char* loop = std::getenv("LRIT_SIMULATED_RECEIVER_LOOP");
      loop != nullptr && loop[0] != '\0') {
    if ((loop[0] != '0' && loop[0] != '1') || loop[1] != '\0') {
      return Status::Failed(std::string("LRIT_SIMULATED_RECEIVER_LOOP must be 0 or 1, not '") +
                            loop + "'");
    }
    options.loop = loop[0] == '1';
  }
  return options;
}

// The length comes from seeking to the end. 2500 bytes give 2 units and 452 trailing bytes; an
// empty recording, or one whose size cannot be told, keeps both counts at 0.
SimulatedReceiver::SimulatedReceiver(std::unique_ptr<std::istream> recording,
                                     const simulation_options& options, clock now)
    : recording_(std::move(recording)), options_(options), now_(now) {
  recording_->seekg(0, std::ios::end);
  const std::streamoff size = recording_->tellg();
  recording_->seekg(0, std::ios::beg);
  if (size > 0) {
    unit_count_ = static_cast<uint64_t>(size) / SIMULATED_UNIT_SIZE;
    trailing_bytes_ = static_cast<uint32_t>(static_cast<uint64_t>(size) % SIMULATED_UNIT_SIZE);
  }
}

// The stream command always restarts from the first unit, even in mid-stream, but bytes already
// queued stay in front of the new ones. '0' and '1' stop delivery and leave the queue readable;
// other bytes are ignored.
void SimulatedReceiver::Command(uint8_t byte) {
  if (byte == options_.stream_command) {
    streaming_ = true;
    finished_ = false;
    next_unit_ = 0;
    // Marks the loaded unit as used up, so that Deliver loads unit 0 instead of sending the rest
    // of an old one.
    unit_offset_ = SIMULATED_UNIT_SIZE;
    stream_start_ = now_();
    delivered_ = 0;
  } else if (byte == '0' || byte == '1') {
    streaming_ = false;
  }
}

uint32_t SimulatedReceiver::Queued() {
  Deliver();
  return queue_.size();
}

uint32_t SimulatedReceiver::Read(uint8_t* bytes, uint32_t count) {
  Deliver();
  const uint32_t taken = queue_.Pop(bytes, count);
  // Refills the room just freed. It also lets the end be noticed: an unpaced recording of exactly
  // 64 units fills the queue, and finished_ can be set only once there is room again.
  Deliver();
  return taken;
}

uint64_t SimulatedReceiver::MicrosUntil(uint32_t bytes) {
  Deliver();
  if (queue_.size() > bytes) return 0;
  // Unpaced, Deliver has filled the queue as far as the recording goes.
  if (!streaming_ || finished_ || options_.rate == 0) return UINT64_MAX;
  // Counts from the stream command, as the due time does. At 8000 bits per second, with 1024 bytes
  // delivered, an empty queue and `bytes` 1024, needed is 1024 + 1025 = 2049, due 2,049,000
  // microseconds after the start.
  const uint64_t needed = delivered_ + (bytes + 1 - queue_.size());
  // Rounded up: a wake-up a microsecond early would find the byte not yet produced.
  const uint64_t due =
      stream_start_ + static_cast<uint64_t>(std::ceil(static_cast<double>(needed) * 8e6 /
                                                      static_cast<double>(options_.rate)));
  const uint64_t now = now_();
  return due > now ? due - now : 0;
}

// Loads the next whole unit, or returns false at the end, for a recording without a whole unit
// even when looping, and on a short read.
bool SimulatedReceiver::NextUnit() {
  if (next_unit_ == unit_count_) {
    if (!options_.loop || unit_count_ == 0) return false;
    next_unit_ = 0;
  }
  // A short read leaves the stream in a failed state in which seekg does nothing, so a later
  // stream command could not read again.
  recording_->clear();
  recording_->seekg(static_cast<std::streamoff>(next_unit_ * SIMULATED_UNIT_SIZE));
  recording_->read(reinterpret_cast<char*>(unit_), SIMULATED_UNIT_SIZE);
  // unit_offset_ is left alone here, so a partly read unit is never sent.
  if (recording_->gcount() != static_cast<std::streamsize>(SIMULATED_UNIT_SIZE)) return false;
  ++next_unit_;
  unit_offset_ = 0;
  return true;
}

void SimulatedReceiver::Deliver() {
  if (!streaming_ || finished_) return;
  // Room in the queue limits every delivery. Paced bytes that find no room are not lost:
  // delivered_ falls behind produced, and later calls catch up.
  uint64_t budget = queue_.Room();
  if (options_.rate != 0) {
    // Bytes a downlink of this rate has produced since the stream command.
    const double seconds = static_cast<double>(now_() - stream_start_) / 1e6;
    const auto produced = static_cast<uint64_t>(seconds * static_cast<double>(options_.rate) / 8);
    // At 8000 bits per second, 1.5 seconds produce 1500 bytes; with 1024 delivered, 476 are due.
    // The comparison keeps the unsigned subtraction from wrapping.
    budget = std::min(budget, produced > delivered_ ? produced - delivered_ : 0);
  }
  // Units may be split between calls. A budget of 1500 sends 1024 bytes and then 476 of the next
  // unit, whose other 548 wait at unit_offset_ for the next call.
  while (budget > 0) {
    if (unit_offset_ == SIMULATED_UNIT_SIZE && !NextUnit()) {
      // Reached only with budget left after the last byte, so a paced stream finishes slightly
      // after its final byte is delivered.
      finished_ = true;
      return;
    }
    const uint32_t part =
        static_cast<uint32_t>(std::min<uint64_t>(budget, SIMULATED_UNIT_SIZE - unit_offset_));
    queue_.Push(unit_ + unit_offset_, part);
    unit_offset_ += part;
    delivered_ += part;
    budget -= part;
  }
}

// The backend: one attached device, the recording named by LRIT_SIMULATED_RECEIVER.

namespace {

constexpr const char* kSerialNumber = "LRITSIM1";
constexpr const char* kDescription = "LRIT simulated receiver";

// Its address serves as the handle, so only one receiver can be open at a time.
std::unique_ptr<SimulatedReceiver> device;
bool end_announced = false;

// A steady clock cannot step back when the system time is changed, which would make the unsigned
// elapsed time wrap.
uint64_t SteadyMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Compares addresses without following the handle, so one kept after closing yields null while
// nothing is open.
SimulatedReceiver* Device(FT_HANDLE handle) {
  return device != nullptr && handle == device.get() ? device.get() : nullptr;
}

// Says once, on standard error, when the whole recording has been delivered and at most one
// unit is still queued: from then on the capture loop, which reads only while more than one
// unit is waiting, has taken everything it will take, and a key press loses nothing. The
// unit it leaves queued is why the capture's summary counts a frame fewer than the
// recording has units: the line says so before the words that tests and scripts wait for.
void AnnounceEnd() {
  if (end_announced || !device->finished()) return;
  const uint32_t queued = device->Queued();
  // The flag stays unset, so the next read or queue query tries again.
  if (queued > SIMULATED_UNIT_SIZE) return;
  end_announced = true;
  char why[160] = "";
  if (queued == SIMULATED_UNIT_SIZE)
    std::snprintf(why, sizeof why,
                  "The capture reads a unit only while another waits behind it, so the last "
                  "stays queued and it counts one frame fewer. ");
  else if (queued > 0)
    std::snprintf(why, sizeof why,
                  "The capture reads a unit only while another waits behind it, so the last "
                  "%u bytes stay queued. ",
                  queued);
  std::fprintf(stderr, "%sSimulated receiver: all %llu units of the recording delivered.\n", why,
               static_cast<unsigned long long>(device->unit_count()));
}

FT_STATUS SimListDevices(void* arg1, void* arg2, uint32_t flags) {
  if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
    *static_cast<uint32_t*>(arg1) = 1;
    return FT_OK;
  }
  // Here arg1 carries the index itself, not a pointer, and 0 is the only one.
  if ((flags & FT_LIST_BY_INDEX) == 0 || reinterpret_cast<uintptr_t>(arg1) != 0) {
    return FT_DEVICE_NOT_FOUND;
  }
  const char* text = (flags & FT_OPEN_BY_DESCRIPTION) != 0 ? kDescription : kSerialNumber;
  std::strcpy(static_cast<char*>(arg2), text);  // both fit FT_SERIAL_NUMBER_SIZE
  return FT_OK;
}

FT_STATUS SimOpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
  const char* wanted = static_cast<const char*>(arg);
  const bool match = (flags == FT_OPEN_BY_DESCRIPTION && std::strcmp(wanted, kDescription) == 0) ||
                     (flags == FT_OPEN_BY_SERIAL_NUMBER && std::strcmp(wanted, kSerialNumber) == 0);
  if (!match) return FT_DEVICE_NOT_FOUND;
  if (device != nullptr) return FT_DEVICE_NOT_OPENED;

  const char* path = std::getenv(SIMULATED_RECEIVER_VARIABLE);
  if (path == nullptr || path[0] == '\0') return FT_DEVICE_NOT_FOUND;
  // Read at each opening, so changed variables take effect without a restart. A failure up to here
  // or in opening the recording leaves no device behind.
  const Result<simulation_options> options = SimulationOptionsFromEnvironment();
  if (!options.ok()) {
    std::fprintf(stderr, "Simulated receiver: %s.\n", options.why().c_str());
    return FT_DEVICE_NOT_OPENED;
  }
  auto recording = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!recording->is_open()) {
    std::fprintf(stderr, "Simulated receiver: cannot open the recording '%s': %s.\n", path,
                 std::strerror(errno));
    return FT_DEVICE_NOT_OPENED;
  }
  device = std::make_unique<SimulatedReceiver>(std::move(recording), options.value(),
                                               SteadyMicroseconds);
  // Reset per opening, not per stream command: a second replay on the same handle ends without a
  // message.
  end_announced = false;
  if (device->trailing_bytes() != 0) {
    std::fprintf(stderr,
                 "Simulated receiver: '%s' ends with %u bytes that do not fill a unit; they are "
                 "not sent.\n",
                 path, device->trailing_bytes());
  }
  *handle = device.get();
  return FT_OK;
}

FT_STATUS SimWrite(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written) {
  SimulatedReceiver* receiver = Device(handle);
  if (receiver == nullptr) return FT_INVALID_HANDLE;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // Bytes act in order, so '0' followed by '2' in one buffer stops and then restarts the stream.
  for (uint32_t i = 0; i < count; ++i) receiver->Command(bytes[i]);
  if (written != nullptr) *written = count;
  return FT_OK;
}

FT_STATUS SimRead(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
  SimulatedReceiver* receiver = Device(handle);
  if (receiver == nullptr) return FT_INVALID_HANDLE;
  const uint32_t taken = receiver->Read(static_cast<uint8_t*>(buffer), count);
  if (returned != nullptr) *returned = taken;
  AnnounceEnd();
  return FT_OK;
}

FT_STATUS SimGetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
  SimulatedReceiver* receiver = Device(handle);
  if (receiver == nullptr) return FT_INVALID_HANDLE;
  *rx_bytes = receiver->Queued();
  AnnounceEnd();
  return FT_OK;
}

// The simulated stream is a function of time: the wait sleeps until the bytes are due.
FT_STATUS SimWaitForData(FT_HANDLE handle, uint32_t bytes, uint32_t timeout_ms) {
  SimulatedReceiver* receiver = Device(handle);
  if (receiver == nullptr) return FT_INVALID_HANDLE;
  // The timeout also caps UINT64_MAX, so a stopped stream sleeps for all of it. Widening before
  // multiplying matters above 4,294,967 ms, where 32 bits would overflow. FT_OK does not tell data
  // from a timeout; the caller has to query the queue.
  const uint64_t wait_us = std::min<uint64_t>(receiver->MicrosUntil(bytes),
                                              static_cast<uint64_t>(timeout_ms) * 1000);
  if (wait_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
  return FT_OK;
}

FT_STATUS SimPurge(FT_HANDLE handle, uint32_t mask) {
  SimulatedReceiver* receiver = Device(handle);
  if (receiver == nullptr) return FT_INVALID_HANDLE;
  // Purged bytes still count as delivered, so the stream goes on after them. Commands act at once,
  // which leaves a transmit purge nothing to drop.
  if ((mask & FT_PURGE_RX) != 0) receiver->EmptyQueue();
  return FT_OK;
}

FT_STATUS SimResetDevice(FT_HANDLE handle) {
  SimulatedReceiver* receiver = Device(handle);
  if (receiver == nullptr) return FT_INVALID_HANDLE;
  // Streaming continues from its current position; only a command byte stops or restarts it.
  receiver->EmptyQueue();
  return FT_OK;
}

FT_STATUS SimClose(FT_HANDLE handle) {
  if (Device(handle) == nullptr) return FT_INVALID_HANDLE;
  device.reset();
  return FT_OK;
}

}  // namespace

// Entries are matched by position, so their order must follow usb_backend.
const usb_backend simulated_usb_backend = {
    "simulated receiver", SimListDevices, SimOpenEx,   SimWrite, SimRead,
    SimGetQueueStatus, SimPurge,        SimResetDevice, SimClose, SimWaitForData,
};

}  // namespace lrit
