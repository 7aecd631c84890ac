#include "demod/iq_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace lrit::demod {

IqSource::IqSource(const iq_source_options& options)
    : options_(options), ring_(options.ring_samples) {
  if (options.path == "-") {
    // A descriptor of its own: the reading thread never depends on what becomes of 0.
    fd_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) throw std::runtime_error(std::string("standard input: ") + std::strerror(errno));
    owns_fd_ = true;
  } else {
    // O_NONBLOCK so that opening a FIFO does not wait for its writer here; reads poll.
    fd_ = ::open(options.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(options.path + ": " + std::strerror(errno));
    owns_fd_ = true;
  }
  struct stat st {};
  live_ = ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
  thread_ = std::thread([this] { Run(); });
}

IqSource::~IqSource() {
  stop_ = true;
  ring_.Cancel();
  thread_.join();
  if (owns_fd_) ::close(fd_);
}

std::size_t IqSource::Read(std::span<std::complex<float>> out, std::chrono::milliseconds wait) {
  return ring_.Pop(out, wait);
}

void IqSource::Run() {
  const std::size_t per = BytesPerSample(options_.format);
  std::vector<uint8_t> bytes(std::size_t{1} << 16);
  std::vector<std::complex<float>> samples(bytes.size() / per);
  std::size_t held = 0;  // bytes of a partial sample carried to the next read
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);  // wakes to see stop_ now and then
    if (ready < 0 && errno != EINTR) {
      ring_.Close(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (ready <= 0) continue;
    const ssize_t got = ::read(fd_, bytes.data() + held, bytes.size() - held);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ring_.Close(options_.path + ": " + std::strerror(errno));
      return;
    }
    if (got == 0) {
      // A FIFO opened before its writer reads 0 too: poll() says POLLHUP only once a
      // writer has come and gone, so wait on for one as long as none has been seen.
      if (live_ && !(p.revents & POLLHUP)) continue;
      ring_.Close();
      return;
    }
    const std::size_t have = held + static_cast<std::size_t>(got);
    const std::size_t n = ConvertSamples(options_.format, std::span(bytes.data(), have), samples);
    held = have - n * per;
    std::memmove(bytes.data(), bytes.data() + n * per, held);
    if (!ring_.Push(std::span(samples.data(), n), !live_)) return;
  }
}

}  // namespace lrit::demod
