// Bringing the receiver up: finding and opening it, then starting its stream.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"

// Lists the attached FTDI devices and opens the chosen one (lrit::open_device_index and
// lrit::open_device_description), reporting each step on the console. Returns 1 when the
// device was opened, 0 otherwise.
int32_t OpenUSB();

// Tries the two stream commands in turn and restarts the receiver on the one that brings data,
// with its queues emptied. Returns 1 when synchronised; otherwise prints the failure message,
// waits for one character from standard input and returns 0.
int32_t Sync();

namespace lrit {

// Which device OpenUSB opens. By default device 0, the first in the library's list, opened by
// its description. open_device_index chooses another one, opened by its serial number (two
// receivers of one model share a description). A non-empty open_device_description chooses
// the first device with that description, opened by it.
extern uint32_t open_device_index;
extern std::string open_device_description;

// Prints the index, serial number and description of every attached FTDI device on standard
// output. Fails when the devices could not be listed.
Status ListUSB();

// Receiver commands, each sent as a single ASCII digit: '2' and '3' are the two ways of
// starting the stream (which one the receiver answers depends on its setup), '0' and '1'
// stop it.
constexpr uint8_t RECEIVER_HALT = '0';              // stops whatever the receiver was doing;
                                                    // opens the sequence
constexpr uint8_t RECEIVER_STOP_STREAM = '1';       // ends a probe before the next command
constexpr uint8_t RECEIVER_START_STREAM = '2';      // starts the stream; tried first
constexpr uint8_t RECEIVER_START_STREAM_ALT = '3';  // starts the stream on receivers that
                                                    // do not answer the first one

constexpr uint32_t SYNC_SHORT_PAUSE_MS = 100;
constexpr uint32_t SYNC_LONG_PAUSE_MS = 500;  // time the receiver gets to start sending
constexpr uint32_t SYNC_DATA_THRESHOLD = 100; // queued bytes that show it is sending

}  // namespace lrit
