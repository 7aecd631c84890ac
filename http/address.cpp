#include <string>
#include <utility>

#include "http/station.h"

namespace lrit {

Result<std::pair<std::string, int>> ParseHttpAddress(const std::string& text) {
  // The last colon splits host and port, so that an IPv6 address in brackets keeps its own.
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    return Status::Failed("--http '" + text + "': give [HOST:]PORT, e.g. 8080 or 0.0.0.0:8080");
  return std::make_pair(host, std::stoi(port));
}

}  // namespace lrit
