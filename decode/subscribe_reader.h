// Live frames from a publisher of the scalability protocols (nanomsg / nng PUB socket):
// goesrecv and SatDump publish every good VCDU this way. Built with nng when it is found;
// without it, --subscribe says what to install.
#pragma once

#include <memory>

#include "decode/reader.h"
#include "decode/soft_input.h"

namespace lrit {

// A subscriber to `url` (tcp://HOST:PORT, or any address nng dials). `soft`: the
// publisher sends soft symbols (goesrecv's soft-bit publisher), any number per message,
// which go through it; null: each message is a frame.
std::unique_ptr<RecordingReader> MakeSubscribeReader(const char* url, SoftInput* soft = nullptr);

}  // namespace lrit
