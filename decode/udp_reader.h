// Live frames as UDP datagrams, one VCDU or CADU each, as hardware modems and some SDR
// front-ends send them.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/reader.h"

namespace lrit {

class UdpInput : public RecordingReader {
 public:
  // Datagrams the system dropped before they could be read, its receive buffer being
  // full (Linux; 0 where the system does not tell): frames lost before the frame walk.
  virtual uint64_t Dropped() const = 0;
};

// A receiver bound to `address`: [HOST:]PORT (HOST a name or address, IPv6 in brackets;
// without it, every local address; PORT 1 to 65535). Port 0 takes a free port, named on
// standard error.
std::unique_ptr<UdpInput> MakeUdpReader(const char* address);

}  // namespace lrit
