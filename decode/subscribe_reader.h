// Live frames from a publisher of the scalability protocols (nanomsg / nng PUB socket):
// goesrecv and SatDump publish every good VCDU this way. Built with nng when it is found;
// without it, --subscribe says what to install.
#pragma once

#include <memory>

#include "decode/reader.h"

namespace lrit {

// A subscriber to `url` (tcp://HOST:PORT, or any address nng dials).
std::unique_ptr<RecordingReader> MakeSubscribeReader(const char* url);

}  // namespace lrit
