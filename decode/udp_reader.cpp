#include "decode/udp_reader.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sock_diag.h>  // SK_MEMINFO_DROPS
#endif

#include <cerrno>
#include <cstdint>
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
constexpr unsigned long kMaxPort = 65535;

// Whether `port` is a port number the system takes as it is: digits only, at most 65535
// (getaddrinfo takes larger numbers modulo 65536, so 99999 would listen on 34463).
bool IsPortNumber(const std::string& port) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return std::stoul(port) <= kMaxPort;
}

class UdpReader : public UdpInput {
 public:
  explicit UdpReader(const char* address) : address_(address) {}
  ~UdpReader() override {
    if (fd_ >= 0) close(fd_);
  }

  uint64_t Dropped() const override { return dropped_; }

  bool Open(uint64_t&) override {
    std::string host, port = address_;
    const size_t colon = port.rfind(':');
    if (colon != std::string::npos) {
      host = port.substr(0, colon);
      port = port.substr(colon + 1);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    }
    if (!port.empty() && !IsPortNumber(port)) {
      std::fprintf(stderr,
                   "%s: --udp '%s': port '%s' is not a port number from 1 to 65535 (0 takes "
                   "a free one)\n",
                   PROGRAM_NAME, address_, port.c_str());
      return false;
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
      SetUp();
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
    int buffer = 0;
    socklen_t size = sizeof buffer;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, &size) == 0 && buffer < kReceiveBuffer)
      std::fprintf(stderr,
                   "%s: the system allows a UDP receive buffer of %d KiB only (%d asked; "
                   "Linux: sysctl net.core.rmem_max): datagrams that overflow it are lost, "
                   "and counted\n",
                   PROGRAM_NAME, buffer / 1024, kReceiveBuffer / 1024);
    return true;
  }

  read_end ReadAll(FrameFeed& feed, Progress& progress) override {
    std::vector<uint8_t> datagram(kDatagramMax);
    bool arriving = false;
    while (!StopRequested()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) {
        CountDropsNow();
        feed.Idle();
        progress.Update(feed.counts.bytes, feed.counts.frames);
        continue;
      }
      const ssize_t got = Receive(datagram);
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
    // Datagrams dropped after the last one read are told by no datagram.
    CountDropsNow();
    return read_end::complete;
  }

 private:
  // The socket's receive buffer as large as the system lets this process make it (beyond
  // net.core.rmem_max where it may), and the system's count of dropped datagrams
  // delivered with each datagram.
  void SetUp() {
#ifdef SO_RCVBUFFORCE
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
#endif
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
#ifdef SO_RXQ_OVFL
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
  }

  // One datagram into `datagram`, with the system's drop count that came along.
  ssize_t Receive(std::vector<uint8_t>& datagram) {
    iovec data{datagram.data(), datagram.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
    if (got < 0) return got;
#ifdef SO_RXQ_OVFL
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      uint32_t drops = 0;
      std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
      CountDrops(drops);
    }
#endif
    return got;
  }

  // The system's count of the socket's drops so far, whether or not a datagram came since.
  void CountDropsNow() {
#if defined(__linux__) && defined(SO_MEMINFO)
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 &&
        size > SK_MEMINFO_DROPS * sizeof(uint32_t))
      CountDrops(info[SK_MEMINFO_DROPS]);
#endif
  }

  // The system counts a socket's drops since it was made, in 32 bits that may wrap.
  void CountDrops(uint32_t total) {
    const uint32_t fresh = total - drops_seen_;
    if (fresh == 0 || fresh > UINT32_MAX / 2) return;  // none new, or an older count
    dropped_ += fresh;
    drops_seen_ = total;
  }

  const char* address_;
  int fd_ = -1;
  uint32_t drops_seen_ = 0;  // the system's count when last looked at
  uint64_t dropped_ = 0;
};

}  // namespace

std::unique_ptr<UdpInput> MakeUdpReader(const char* address) {
  return std::make_unique<UdpReader>(address);
}

}  // namespace lrit
