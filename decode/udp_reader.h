// Live frames as UDP datagrams, one VCDU or CADU each, as hardware modems and some SDR
// front-ends send them.
#pragma once

#include <memory>

#include "decode/reader.h"

namespace lrit {

// A receiver bound to `address`: [HOST:]PORT (HOST a name or address, IPv6 in brackets;
// without it, every local address). Port 0 takes a free port, named on standard error.
std::unique_ptr<RecordingReader> MakeUdpReader(const char* address);

}  // namespace lrit
