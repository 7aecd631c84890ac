#include "decode/udp_reader.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/program.h"
#include "decode/stop.h"

namespace lrit {

namespace {

// A datagram larger than any record is still read whole, to be counted and skipped.
constexpr size_t kDatagramMax = 65536;
// The kernel holds datagrams that arrive while a frame's file is being written; 4 MB is
// several seconds of a fast downlink.
constexpr int kReceiveBuffer = 4 << 20;
constexpr int kPollMs = 200;

class UdpReader : public RecordingReader {
 public:
  explicit UdpReader(const char* address) : address_(address) {}
  ~UdpReader() override {
    if (fd_ >= 0) close(fd_);
  }

  bool Open(uint64_t&) override {
    std::string host, port = address_;
    const size_t colon = port.rfind(':');
    if (colon != std::string::npos) {
      host = port.substr(0, colon);
      port = port.substr(colon + 1);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rv = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rv != 0 || port.empty()) {
      std::fprintf(stderr, "%s: --udp '%s': %s (use [HOST:]PORT)\n", PROGRAM_NAME, address_,
                   rv != 0 ? gai_strerror(rv) : "no port");
      if (found != nullptr) freeaddrinfo(found);
      return false;
    }
    int error = 0;
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
      fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd_ < 0) {
        error = errno;
        continue;
      }
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
      if (bind(fd_, a->ai_addr, a->ai_addrlen) != 0) {
        error = errno;
        close(fd_);
        fd_ = -1;
      }
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
      std::fprintf(stderr, "%s: cannot receive UDP on '%s': %s\n", PROGRAM_NAME, address_,
                   std::strerror(error));
      return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char bound_host[NI_MAXHOST] = "?", bound_port[NI_MAXSERV] = "?";
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
      getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, bound_host, sizeof bound_host,
                  bound_port, sizeof bound_port, NI_NUMERICHOST | NI_NUMERICSERV);
    std::fprintf(stderr, "%s: listening for UDP datagrams on %s port %s; stop with Ctrl+C\n",
                 PROGRAM_NAME, bound_host, bound_port);
    return true;
  }

  read_end ReadAll(FrameFeed& feed, Progress& progress) override {
    std::vector<uint8_t> datagram(kDatagramMax);
    bool arriving = false;
    while (!StopRequested()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) {
        feed.Idle();
        progress.Update(feed.counts.bytes, feed.counts.frames);
        continue;
      }
      const ssize_t got = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        std::fprintf(stderr, "%s: UDP %s: %s\n", PROGRAM_NAME, address_, std::strerror(errno));
        return read_end::failed;
      }
      if (!arriving) {
        std::fprintf(stderr, "%s: frames arriving on UDP %s\n", PROGRAM_NAME, address_);
        arriving = true;
      }
      feed.Message(datagram.data(), static_cast<size_t>(got), address_);
      progress.Update(feed.counts.bytes, feed.counts.frames);
    }
    return read_end::complete;
  }

 private:
  const char* address_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<RecordingReader> MakeUdpReader(const char* address) {
  return std::make_unique<UdpReader>(address);
}

}  // namespace lrit
