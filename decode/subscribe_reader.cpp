#include "decode/subscribe_reader.h"

#include <netdb.h>
#include <nng/nng.h>
#include <nng/protocol/pubsub0/sub.h>
#include <sys/socket.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/program.h"
#include "decode/progress.h"
#include "decode/stop.h"

namespace lrit {

namespace {

// How often the receive loop looks up from a quiet socket (stop signals, progress).
constexpr nng_duration kReceiveTimeoutMs = 200;
// Reconnection back-off: first retry after 100 ms, doubling up to 2 s.
constexpr nng_duration kReconnectMinMs = 100;
constexpr nng_duration kReconnectMaxMs = 2000;
// Messages the socket holds for us. A SUB socket drops what does not fit; 8192 frames
// (7 MB) give the per-frame step seconds of slack behind a burst.
constexpr int kReceiveQueue = 8192;
// The largest message the socket takes. A frame is 892 or 1024 bytes; without a bound, nng
// would make room for whatever length a message announces (512 MiB took 534 MB). nng
// refuses a longer message by closing the connection, and is dialled again as after any
// loss.
constexpr size_t kMessageMax = 64 * 1024;
// Soft symbols come in the demodulator's blocks, thousands of symbols each, under the same
// size limit: the queue holds 1024 of them, at most 64 MiB, 4 s of HRIT's 927 ksym/s in
// blocks of 4096 symbols.
constexpr int kSoftReceiveQueue = 1024;

// Why the host of `url` cannot be reached at all, or nothing when it can be looked up (or
// the address has no host: ipc://, inproc://). nng looks the name up again on every dial
// without ever saying that it failed, so a mistyped name would look like a publisher not
// up yet; a host that is found but refuses is dialled again and again.
std::string UnreachableHost(const char* url) {
  nng_url* parsed = nullptr;
  if (const int rv = nng_url_parse(&parsed, url); rv != 0)
    return std::string("not an address nng can dial (") + nng_strerror(rv) + ")";
  std::string why;
  const std::string host = parsed->u_hostname, port = parsed->u_port;
  nng_url_free(parsed);
  if (host.empty()) return why;
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number < 1 || number > 65535)
    return "port '" + port + "': give a port from 1 to 65535";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rv = getaddrinfo(host.c_str(), nullptr, &hints, &found); rv != 0)
    why = "host '" + host + "' not found (" + gai_strerror(rv) + ")";
  if (found != nullptr) freeaddrinfo(found);
  return why;
}

class SubscribeReader : public RecordingReader {
 public:
  SubscribeReader(const char* url, SoftInput* soft) : url_(url), soft_(soft) {}
  ~SubscribeReader() override {
    closing_ = true;  // the connection ends because we end it: nothing to report
    if (open_) nng_close(socket_);
  }

  bool Open(uint64_t&) override {
    if (const std::string why = UnreachableHost(url_); !why.empty()) {
      std::fprintf(stderr, "%s: --subscribe '%s': %s\n", PROGRAM_NAME, url_, why.c_str());
      return false;
    }
    int rv = nng_sub0_open(&socket_);
    if (rv == 0) {
      open_ = true;
      rv = nng_socket_set(socket_, NNG_OPT_SUB_SUBSCRIBE, "", 0);
    }
    if (rv == 0) rv = nng_socket_set_int(socket_, NNG_OPT_RECVBUF,
                                            soft_ != nullptr ? kSoftReceiveQueue : kReceiveQueue);
    if (rv == 0) rv = nng_socket_set_size(socket_, NNG_OPT_RECVMAXSZ, kMessageMax);
    if (rv == 0) rv = nng_socket_set_ms(socket_, NNG_OPT_RECONNMINT, kReconnectMinMs);
    if (rv == 0) rv = nng_socket_set_ms(socket_, NNG_OPT_RECONNMAXT, kReconnectMaxMs);
    if (rv == 0) rv = nng_pipe_notify(socket_, NNG_PIPE_EV_ADD_POST, OnPipe, this);
    if (rv == 0) rv = nng_pipe_notify(socket_, NNG_PIPE_EV_REM_POST, OnPipe, this);
    if (rv != 0) {
      std::fprintf(stderr, "%s: cannot set up a subscriber socket: %s\n", PROGRAM_NAME,
                   nng_strerror(rv));
      return false;
    }
    // Non-blocking: a publisher that is not up yet is dialled again and again in the
    // background, like one that goes away later.
    rv = nng_dial(socket_, url_, nullptr, NNG_FLAG_NONBLOCK);
    if (rv != 0) {
      std::fprintf(stderr, "%s: cannot subscribe to '%s': %s\n", PROGRAM_NAME, url_,
                   nng_strerror(rv));
      return false;
    }
    PrintMessage("%s: subscribing to %s; stop with Ctrl+C\n", PROGRAM_NAME, url_);
    return true;
  }

  read_end ReadAll(FrameFeed& feed, Progress& progress) override {
    // One asynchronous operation reused for every message: nng_recvmsg would set one up
    // and tear it down per frame, a cost the file path does not have.
    nng_aio* aio = nullptr;
    if (const int rv = nng_aio_alloc(&aio, nullptr, nullptr); rv != 0) {
      PrintMessage("%s: %s: %s\n", PROGRAM_NAME, url_, nng_strerror(rv));
      return read_end::failed;
    }
    nng_aio_set_timeout(aio, kReceiveTimeoutMs);
    read_end end = read_end::complete;
    while (!StopRequested()) {
      nng_recv_aio(socket_, aio);
      nng_aio_wait(aio);
      const int rv = nng_aio_result(aio);
      if (rv == NNG_ETIMEDOUT || rv == NNG_EINTR) {
        if (soft_ != nullptr) soft_->Flush(feed, url_);
        feed.Idle();
        progress.Update(feed.counts.bytes, feed.counts.frames);
        continue;
      }
      if (rv != 0) {
        PrintMessage("%s: %s: %s\n", PROGRAM_NAME, url_, nng_strerror(rv));
        end = read_end::failed;
        break;
      }
      nng_msg* message = nng_aio_get_msg(aio);
      if (fresh_connection_.exchange(false))
        PrintMessage("%s: %s arriving from %s\n", PROGRAM_NAME,
                     soft_ != nullptr ? "soft symbols" : "frames", url_);
      const auto* body = static_cast<const uint8_t*>(nng_msg_body(message));
      if (soft_ != nullptr) {
        feed.counts.bytes += nng_msg_len(message);
        soft_->Symbols(feed, body, nng_msg_len(message), url_);
        feed.WriteFinished();
      } else {
        feed.Message(body, nng_msg_len(message), url_);
      }
      nng_msg_free(message);
      progress.Update(feed.counts.bytes, feed.counts.frames);
    }
    nng_aio_free(aio);
    if (soft_ != nullptr) soft_->Flush(feed, url_);
    // nng counts no refused message: it ends the connection like a publisher that went
    // away, and says nothing. The losses are what can be counted.
    if (const uint64_t lost = losses_; lost > 0)
      PrintMessage("%s: connection to %s lost %" PRIu64 " time%s: the publisher went away, or "
                   "sent a message over %zu KiB, which ends the connection\n",
                   PROGRAM_NAME, url_, lost, lost == 1 ? "" : "s", kMessageMax / 1024);
    return end;
  }

 private:
  // Runs on one of nng's threads; the lines tell the user the link state as it changes.
  static void OnPipe(nng_pipe, nng_pipe_ev event, void* arg) {
    auto* self = static_cast<SubscribeReader*>(arg);
    if (event == NNG_PIPE_EV_ADD_POST) {
      PrintMessage("%s: connected to %s\n", PROGRAM_NAME, self->url_);
      self->fresh_connection_ = true;
    } else if (!self->closing_) {
      ++self->losses_;
      PrintMessage("%s: connection to %s lost; reconnecting\n", PROGRAM_NAME, self->url_);
    }
  }

  const char* url_;
  SoftInput* soft_;
  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
  bool open_ = false;
  std::atomic<bool> fresh_connection_{false};
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> losses_{0};  // connections lost while the run went on
};

}  // namespace

std::unique_ptr<RecordingReader> MakeSubscribeReader(const char* url, SoftInput* soft) {
  return std::make_unique<SubscribeReader>(url, soft);
}

}  // namespace lrit
