// The station: an HTTP/1.1 server of its own for GET and HEAD (one listening thread that
// reads every request head under limits, a small pool of threads that answer) and a
// once-a-second thread for the link's condition, the rates and the thumbnails.
//
// Why not a library: cpp-httplib (Debian's 0.11) bounds each read but neither the number
// of header fields nor the time a whole request head may take, so one client sending
// header lines without end grew the program by gigabytes and 16 slow ones held every
// worker; it also answers any number of ranges. Its public API cannot put those limits in,
// and the station needs little: fixed GET routes, files from one folder, one range at a
// time. The head is read by the listening thread itself, so a slow or endless client costs
// a slot of bounded size and never a worker; a worker only takes a request that has
// arrived whole.
#include "http/station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "http/request.h"
#include "http/served_files.h"
#include "http/snapshot.h"

namespace lrit {

const bool HTTP_AVAILABLE = true;

namespace {

// Requests answered at once. A page polling every few seconds and a Prometheus scrape
// need one or two.
constexpr size_t kWorkerThreads = 4;
// A client gets this long to send its whole request head (from its connection on, not per
// read), and this long for each piece of the answer it is to take.
constexpr double kClientSeconds = 5;
// Connections open at once (reading their heads, waiting or being answered), in all and
// from one address. Each costs a socket and at most head_limits::max_bytes while its head
// comes. Beyond the total the listening thread accepts nothing until one ends (the
// kernel's backlog holds the rest, and heads end within kClientSeconds); beyond one
// address's share that address's new connection is answered 503 and closed, so that one
// client cannot take every slot. Behind a reverse proxy every connection comes from
// loopback: the share is still many times what a proxy keeps open for one station.
constexpr size_t kMaxConnections = 128;
constexpr size_t kMaxPerAddress = 32;
constexpr int kBacklog = 64;
// What the lists keep.
constexpr size_t kRecentFiles = 20;
constexpr size_t kLatestProducts = 24;
// A tick a second; the rates and the chart keep an hour of them.
constexpr size_t kSamplesKept = 3600 + 1;

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// An answer: the status, the fields, and a body in memory or a span of an open file.
struct response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  int file = -1;  // owned: closed after sending
  uint64_t file_first = 0, file_length = 0;

  void Set(const std::string& name, const std::string& value) { fields.emplace_back(name, value); }
  void Content(std::string text, const char* type) {
    body = std::move(text);
    Set("Content-Type", type);
  }
};

// The status line and fields of an answer; every answer closes its connection (RFC 9112
// section 9.6), so a client never keeps a worker between requests.
std::string HeadOf(const response& res) {
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  for (const auto& [name, value] : res.fields) head += name + ": " + value + "\r\n";
  const uint64_t length = res.file >= 0 ? res.file_length : res.body.size();
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  return head;
}

// The whole answer refusing a request with `status` (400, 408, 431, 503, 505), made once:
// refusing a stream of connections allocates nothing.
const std::string& Refusal(int status) {
  static const std::map<int, std::string> answers = [] {
    std::map<int, std::string> made;
    for (const int s : {400, 408, 431, 503, 505}) {
      response res;
      res.status = s;
      if (s == 503) res.Set("Retry-After", "5");
      res.Content(std::string(Reason(s)) + "\n", "text/plain; charset=utf-8");
      made[s] = HeadOf(res) + res.body;
    }
    return made;
  }();
  return answers.at(status);
}

// Sends all of `data` on a non-blocking socket, waiting at most kClientSeconds for each
// piece to be taken. False when the client is gone or too slow.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(kClientSeconds * 1000)) <= 0) return false;
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// After the answer: no more to send, and what the client sent beyond the head (a body, a
// pipelined request) taken off without waiting, so that the close does not reset the
// connection under the answer still on its way.
void Finish(int fd) {
  shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

std::string PeerAddress(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text,
              sizeof text);
  return text;
}

struct sample {
  double at;  // steady clock
  uint64_t frames, files;
  // The channel decoder's, with soft symbols.
  uint64_t viterbi = 0, rs = 0, failed = 0;
  double esn0 = NAN;
  // The demodulator's, with samples; NaN before its first reading.
  double demod_esn0 = NAN, carrier_offset = NAN;
};

sample Sample(double at, const input_figures& input, uint64_t files) {
  sample x{at, input.frames, files};
  if (input.coding) {
    x.viterbi = input.coding->viterbi_corrected;
    x.rs = input.coding->rs_corrected;
    x.failed = input.coding->frames_failed;
    x.esn0 = input.coding->esn0_db;
  }
  if (input.signal) {
    if (std::isfinite(input.signal->esn0_db)) x.demod_esn0 = input.signal->esn0_db;
    // Before the first carrier search there is no offset to tell.
    if (input.signal->acquisitions > 0) x.carrier_offset = input.signal->carrier_offset_hz;
  }
  return x;
}

class HttpStation : public Station {
 public:
  HttpStation(const station_options& options, std::string served_root)
      : options_(options),
        served_root_(std::move(served_root)),
        started_steady_(SteadyNow()),
        started_wall_(WallNow()),
        link_(options.thresholds, started_steady_) {
    per_address_.reserve(kMaxConnections);
  }

  ~HttpStation() override {
    {
      std::lock_guard<std::mutex> lock(conn_mutex_);
      stopping_ = true;
      // The connections being answered (a client that reads nothing holds a worker until
      // the write timeout) are shut down, so that their workers end at once and the
      // program with them; each worker closes its own socket.
      for (const int fd : answering_) shutdown(fd, SHUT_RDWR);
    }
    work_cond_.notify_all();
    if (wake_[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
    }
    if (listener_.joinable()) listener_.join();
    for (std::thread& t : workers_) t.join();
    for (const job& j : jobs_) close(j.fd);
    if (listen_fd_ >= 0) close(listen_fd_);
    for (const int fd : wake_)
      if (fd >= 0) close(fd);
    {
      std::lock_guard<std::mutex> lock(tick_mutex_);
      tick_stopping_ = true;
    }
    tick_cond_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

  Status Listen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int err = 0;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
      for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              ai->ai_protocol);
        if (fd < 0) {
          err = errno;
          continue;
        }
        // SO_REUSEADDR alone lets a restarted program listen again at once while the old
        // connections linger, and still refuses a port another program listens on.
        // SO_REUSEPORT is never set: with it a second program binds the same port and the
        // kernel shares the connections between the two. One port, one program.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
          listen_fd_ = fd;
          break;
        }
        err = errno;
        close(fd);
      }
      freeaddrinfo(found);
    }
    if (listen_fd_ < 0) {
      // The reason of the last step that failed (socket, bind or listen); none when the
      // host is no address at all. A sandbox (a service's RestrictAddressFamilies, a
      // seccomp filter) refuses the socket itself: nothing to do with the address.
      if (err == EAFNOSUPPORT || err == EPERM || err == EACCES)
        return Status::Failed("--http: the system refused a socket to listen on " + host +
                              " port " + std::to_string(port) + ": " + std::strerror(err));
      return Status::Failed("--http: cannot listen on " + host + " port " + std::to_string(port) +
                            (err == EADDRINUSE ? std::string(": address in use")
                             : err != 0        ? ": " + std::string(std::strerror(err))
                                               : std::string(": not an address of this machine")));
    }
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local), &size);
    const int bound = ntohs(local.ss_family == AF_INET6
                                ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      return Status::Failed(std::string("--http: ") + std::strerror(errno));
    url_ = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(bound) + "/";
    for (size_t i = 0; i < kWorkerThreads; ++i) workers_.emplace_back([this] { Work(); });
    listener_ = std::thread([this] { ReadHeads(); });
    ticker_ = std::thread([this] { Tick(); });
    return Status();
  }

  std::string Url() const override { return url_; }

  void Publish(const input_figures& input) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      input_.frames = input.frames;
      input_.bytes = input.bytes;
      input_.bad_markers = input.bad_markers;
      input_.partial_records = input.partial_records;
      input_.left_out = input.left_out;
      input_.datagrams_dropped = input.datagrams_dropped;
      input_.products = input.products;
      input_.coding = input.coding;
      input_.signal = input.signal;
      std::copy(std::begin(vc_stats), std::end(vc_stats), channels_.begin());
      ObserveLink(SteadyNow());
    }
  }

  void OnProductEvent(const product_event& event) override {
    product_seen p{event, WallNow()};
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest of each product: a picture written again, or a later one of the same
    // channel, takes the place of the one before; other products (texts, files) are each
    // their own.
    const auto same = [&](const product_seen& q) {
      if (event.kind != "image") return q.event.path == event.path;
      return q.event.kind == event.kind && q.event.handler == event.handler &&
             q.event.satellite == event.satellite &&
             q.event.region == event.region && q.event.channel == event.channel;
    };
    products_.erase(std::remove_if(products_.begin(), products_.end(), same), products_.end());
    products_.push_back(std::move(p));
    if (products_.size() > kLatestProducts) products_.pop_front();
  }

  void OnFileEvent(const file_event& event) override {
    file_seen f;
    f.vc = event.vc;
    f.name = event.name;
    f.damage = event.damage;
    f.what = event.what;
    f.at = WallNow();
    std::lock_guard<std::mutex> lock(mutex_);
    switch (event.kind) {
      case file_event_kind::done:
        f.kind = event.damage != 0 ? "damaged" : "done";
        if (event.vc >= 0 && event.vc < VCID_COUNT) last_file_[event.vc] = f;
        Keep(recent_, f);
        break;
      case file_event_kind::unfinished:
        f.kind = "unfinished";
        Keep(trouble_, f);
        break;
      case file_event_kind::failed:
        f.kind = "failed";
        Keep(trouble_, f);
        break;
      case file_event_kind::damaged:
        // A completed file that came damaged, told after its done event (an unfinished
        // one carries its damage on its own event).
        f.kind = "damaged";
        Keep(trouble_, f);
        break;
      case file_event_kind::notice:
        break;
    }
  }

 private:
  static void Keep(std::deque<file_seen>& list, const file_seen& f) {
    list.push_back(f);
    if (list.size() > kRecentFiles) list.pop_front();
  }

  // With mutex_ held: feeds the monitor and tells a change, so that the lines come in the
  // order of the changes whichever thread saw them.
  void ObserveLink(double now) {
    uint64_t data = 0;
    for (int vc = 0; vc < VCID_COUNT; ++vc) data += channels_[vc].frames;
    uint64_t files = 0;
    for (int vc = 0; vc < VCID_COUNT; ++vc) files += channels_[vc].files_completed;
    if (link_.Observe(now, input_.frames, data, files) && options_.message)
      options_.message(std::string("link: ") + LinkConditionName(link_.condition()));
  }

  // Once a second until the end: the link's condition as time passes without frames, and
  // a sample for the rates and the chart.
  void Tick() {
    std::unique_lock<std::mutex> tick_lock(tick_mutex_);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const double now = SteadyNow();
        ObserveLink(now);
        uint64_t files = 0;
        for (int vc = 0; vc < VCID_COUNT; ++vc) files += channels_[vc].files_completed;
        samples_.push_back(Sample(now, input_, files));
        if (samples_.size() > kSamplesKept) samples_.pop_front();
      }
      if (tick_cond_.wait_for(tick_lock, std::chrono::seconds(1), [&] { return tick_stopping_; }))
        return;
    }
  }

  station_snapshot Snapshot() {
    station_snapshot s;
    std::deque<sample> samples;
    double link_since = 0;
    const double steady = SteadyNow();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s.input = input_;
      s.channels = channels_;
      s.last_file = last_file_;
      s.recent.assign(recent_.begin(), recent_.end());
      s.trouble.assign(trouble_.begin(), trouble_.end());
      s.products.assign(products_.rbegin(), products_.rend());
      s.link_state = LinkConditionName(link_.condition());
      link_since = link_.since();
      samples = samples_;
    }
    s.now = WallNow();
    s.started = started_wall_;
    s.link_since = s.now - (steady - link_since);
    uint64_t files_now = 0;
    for (int vc = 0; vc < VCID_COUNT; ++vc) files_now += s.channels[vc].files_completed;
    const sample latest = Sample(steady, s.input, files_now);
    // The rate over a window: from the oldest sample inside it to now.
    const auto rate = [&](double window, uint64_t sample::*count) {
      const sample* first = nullptr;
      for (const sample& x : samples)
        if (steady - x.at <= window) {
          first = &x;
          break;
        }
      if (first == nullptr || steady - first->at < 0.5) return 0.0;
      return static_cast<double>(latest.*count - first->*count) / (steady - first->at);
    };
    s.frames_rate_minute = rate(60, &sample::frames);
    s.frames_rate_hour = rate(3600, &sample::frames);
    s.files_rate_minute = rate(60, &sample::files);
    s.files_rate_hour = rate(3600, &sample::files);
    // The charts: each bucket's count over its length, the counters at its ends taken
    // from the samples nearest them.
    const int buckets = 3600 / s.history_bucket;
    const double now_bucket = std::floor((steady - started_steady_) / s.history_bucket);
    samples.push_back(latest);
    const auto bucket_of = [&](const sample& x) {
      const double b = std::floor((x.at - started_steady_) / s.history_bucket);
      return static_cast<long>(b - now_bucket) + buckets - 1;
    };
    const auto per_second = [&](uint64_t sample::*count) {
      std::vector<double> history(static_cast<size_t>(buckets), 0.0);
      std::vector<uint64_t> first(static_cast<size_t>(buckets), 0), last(first);
      std::vector<double> first_at(static_cast<size_t>(buckets), -1), last_at(first_at);
      for (const sample& x : samples) {
        const long i = bucket_of(x);
        if (i < 0 || i >= buckets) continue;
        const size_t u = static_cast<size_t>(i);
        if (first_at[u] < 0) {
          first[u] = x.*count;
          first_at[u] = x.at;
          // What came between the previous bucket's last sample and this one's first
          // belongs to this one.
          if (u > 0 && last_at[u - 1] >= 0) {
            first[u] = last[u - 1];
            first_at[u] = last_at[u - 1];
          }
        }
        last[u] = x.*count;
        last_at[u] = x.at;
      }
      for (size_t u = 0; u < history.size(); ++u)
        if (first_at[u] >= 0 && last_at[u] - first_at[u] > 0.5)
          history[u] = static_cast<double>(last[u] - first[u]) / (last_at[u] - first_at[u]);
      return history;
    };
    // A reading's bucket mean; NaN where the bucket has none.
    const auto mean = [&](double sample::*figure) {
      std::vector<double> sum(static_cast<size_t>(buckets), 0.0);
      std::vector<int> count(static_cast<size_t>(buckets), 0);
      for (const sample& x : samples) {
        const long i = bucket_of(x);
        if (i < 0 || i >= buckets || std::isnan(x.*figure)) continue;
        sum[static_cast<size_t>(i)] += x.*figure;
        ++count[static_cast<size_t>(i)];
      }
      std::vector<double> history(static_cast<size_t>(buckets), NAN);
      for (size_t u = 0; u < sum.size(); ++u)
        if (count[u] > 0) history[u] = sum[u] / count[u];
      return history;
    };
    s.history = per_second(&sample::frames);
    if (s.input.coding) {
      s.viterbi_history = per_second(&sample::viterbi);
      s.rs_history = per_second(&sample::rs);
      s.failed_history = per_second(&sample::failed);
      s.esn0_history = mean(&sample::esn0);
    }
    if (s.input.signal) {
      s.demod_esn0_history = mean(&sample::demod_esn0);
      s.carrier_offset_history = mean(&sample::carrier_offset);
    }
    return s;
  }

  // A connection whose head is still coming, on the listening thread.
  struct reading {
    int fd;
    std::string peer;
    double deadline;  // steady clock
    std::string head;  // from spare_: its room is kept from one connection to the next
    size_t lines = 0;  // line ends in `head`
    bool whole = false;
  };
  // A request whose head came whole, for a worker.
  struct job {
    int fd;
    std::string peer;
    request_head request;
  };

  // The listening thread: accepts within the bounds and reads every head as it comes,
  // under head_limits and one deadline per head.
  void ReadHeads() {
    std::vector<reading> open;
    std::vector<pollfd> polled;
    for (;;) {
      size_t total = 0;
      {
        std::lock_guard<std::mutex> lock(conn_mutex_);
        if (stopping_) break;
        total = connections_;
      }
      const double now = SteadyNow();
      // Heads that took too long: 408 (RFC 9110 section 15.5.9).
      for (size_t i = 0; i < open.size();) {
        if (open[i].deadline <= now) {
          Refuse(open[i], 408);
          Recycle(open[i]);
          open[i] = std::move(open.back());
          open.pop_back();
        } else {
          ++i;
        }
      }
      double wait = 1.0;
      for (const reading& r : open) wait = std::min(wait, r.deadline - now);
      polled.clear();
      polled.push_back({wake_[0], POLLIN, 0});
      polled.push_back({listen_fd_, static_cast<short>(total < kMaxConnections ? POLLIN : 0), 0});
      for (const reading& r : open) polled.push_back({r.fd, POLLIN, 0});
      const int ready = poll(polled.data(), polled.size(),
                             static_cast<int>(std::ceil(std::max(wait, 0.0) * 1000)));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (polled[0].revents != 0) {
        char sink[64];
        while (read(wake_[0], sink, sizeof sink) > 0) {
        }
      }
      // The open ones first: `open` grows with the accepted below.
      for (size_t i = open.size(); i-- > 0;) {
        if (polled[i + 2].revents == 0) continue;
        if (!ReadMore(open[i])) {
          open[i] = std::move(open.back());
          open.pop_back();
        }
      }
      if ((polled[1].revents & POLLIN) != 0) Accept(open);
    }
    for (const reading& r : open) Closed(r.fd, r.peer);
  }

  void Accept(std::vector<reading>& open) {
    for (int i = 0; i < 16; ++i) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      reading r{fd, PeerAddress(peer), SteadyNow() + kClientSeconds, {}};
      if (!spare_.empty()) {
        r.head = std::move(spare_.back());
        spare_.pop_back();
      } else {
        r.head.reserve(head_limits().max_bytes + 1);  // all a head may take
      }
      bool full = false, over_share = false;
      {
        std::lock_guard<std::mutex> lock(conn_mutex_);
        full = connections_ >= kMaxConnections;
        auto at = std::find_if(per_address_.begin(), per_address_.end(),
                               [&](const auto& e) { return e.first == r.peer; });
        over_share = at != per_address_.end() && at->second >= kMaxPerAddress;
        if (!full && !over_share) {
          ++connections_;
          if (at == per_address_.end())
            per_address_.emplace_back(r.peer, 1);
          else
            ++at->second;
        }
      }
      if (full || over_share) {
        // Not counted: answered at once without reading, as far as the socket takes it.
        const std::string& out = Refusal(503);
        [[maybe_unused]] const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        Finish(fd);
        if (full) return;
        continue;
      }
      open.push_back(std::move(r));
    }
  }

  // Reads what the client sent; false when the connection left the listening thread
  // (handed to a worker, refused, or gone).
  bool ReadMore(reading& r) {
    const head_limits limits;
    char buffer[4096];
    const size_t room = limits.max_bytes - std::min(limits.max_bytes, r.head.size());
    const ssize_t n = recv(r.fd, buffer, std::min(sizeof buffer, room + 1), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
      Closed(r.fd, r.peer);
      Recycle(r);
      return false;
    }
    const size_t before = r.head.size();
    r.head.append(buffer, static_cast<size_t>(n));
    // Parsed once the head is whole or beyond the limits; until then only its line ends
    // are counted, so that a head trickling in costs no work and no memory per line.
    for (size_t i = before; i < r.head.size(); ++i) {
      if (r.head[i] != '\n') continue;
      ++r.lines;
      const bool empty_line = (i >= 1 && r.head[i - 1] == '\n') ||
                              (i >= 2 && r.head[i - 1] == '\r' && r.head[i - 2] == '\n');
      if (empty_line && r.lines >= 2) {
        r.whole = true;
        break;
      }
    }
    if (!r.whole) {
      if (r.head.size() < limits.max_bytes && r.lines <= limits.max_fields + 2) return true;
      // Beyond the limits before its end (the request line, the fields and a possible
      // empty line before them): refused without parsing what came.
      Recycle(r);
      Refuse(r, 431);
      return false;
    }
    head_result parsed = ParseRequestHead(r.head, limits);
    if (parsed.status == head_status::incomplete) {
      r.whole = false;
      return true;
    }
    Recycle(r);
    switch (parsed.status) {
      case head_status::incomplete:
        return true;
      case head_status::complete: {
        {
          std::lock_guard<std::mutex> lock(conn_mutex_);
          jobs_.push_back({r.fd, std::move(r.peer), std::move(parsed.request)});
        }
        work_cond_.notify_one();
        return false;
      }
      case head_status::bad_request: Refuse(r, 400); return false;
      case head_status::too_large: Refuse(r, 431); return false;
      case head_status::bad_version: Refuse(r, 505); return false;
    }
    return false;
  }

  // The head's buffer back to spare_, emptied, for the next connection: a stream of
  // connections reuses the same few buffers rather than allocating each its own.
  void Recycle(reading& r) {
    if (r.head.capacity() == 0 || spare_.size() >= kMaxConnections) return;
    r.head.clear();
    spare_.push_back(std::move(r.head));
  }

  // A head refused on the listening thread: a short answer sent as far as the socket takes
  // it at once (it never waits on the client), and the connection closed.
  void Refuse(const reading& r, int status) {
    const std::string& out = Refusal(status);
    [[maybe_unused]] const ssize_t n = send(r.fd, out.data(), out.size(), MSG_NOSIGNAL);
    Finish(r.fd);
    Forget(r.peer);
  }

  void Closed(int fd, const std::string& peer) {
    close(fd);
    Forget(peer);
  }

  void Forget(const std::string& peer) {
    {
      std::lock_guard<std::mutex> lock(conn_mutex_);
      --connections_;
      const auto at = std::find_if(per_address_.begin(), per_address_.end(),
                                   [&](const auto& e) { return e.first == peer; });
      if (at != per_address_.end() && --at->second == 0) {
        *at = std::move(per_address_.back());
        per_address_.pop_back();
      }
    }
    // The listening thread may wait with the listening socket left out.
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
  }

  void Work() {
    for (;;) {
      job j;
      {
        std::unique_lock<std::mutex> lock(conn_mutex_);
        work_cond_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        j = std::move(jobs_.front());
        jobs_.pop_front();
        answering_.insert(j.fd);
      }
      Answer(j);
      {
        std::lock_guard<std::mutex> lock(conn_mutex_);
        answering_.erase(j.fd);
      }
      Finish(j.fd);
      Forget(j.peer);
    }
  }

  void Answer(const job& j) {
    const request_head& req = j.request;
    response res;
    const bool head_only = req.method == "HEAD";
    if (req.method != "GET" && !head_only) {
      res.status = 405;
      res.Set("Allow", "GET, HEAD");
      res.Content("GET or HEAD only\n", "text/plain; charset=utf-8");
    } else if (req.minor_version >= 1 && req.Field("host") == nullptr) {
      res.status = 400;  // RFC 9112 section 3.2
      res.Content("no Host\n", "text/plain; charset=utf-8");
    } else {
      Route(req, res);
    }
    const std::string head = HeadOf(res);
    if (head_only || res.status == 416) {
      if (res.file >= 0) close(res.file);
      SendAll(j.fd, head.data(), head.size());
      return;
    }
    if (res.file < 0) {
      const std::string out = head + res.body;
      SendAll(j.fd, out.data(), out.size());
      return;
    }
    // A file, streamed: a file cut short meanwhile ends the answer early (the client sees
    // it short of its Content-Length).
    if (SendAll(j.fd, head.data(), head.size())) {
      std::vector<char> buffer(64 * 1024);
      uint64_t at = res.file_first, left = res.file_length;
      while (left > 0) {
        const ssize_t got = pread(res.file, buffer.data(),
                                  static_cast<size_t>(std::min<uint64_t>(left, buffer.size())),
                                  static_cast<off_t>(at));
        if (got <= 0 || !SendAll(j.fd, buffer.data(), static_cast<size_t>(got))) break;
        at += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
      }
    }
    close(res.file);
  }

  static void NoStore(response& res) {
    res.Set("Cache-Control", "no-store");
    res.Set("X-Content-Type-Options", "nosniff");
  }

  static void NotFound(response& res) {
    res.status = 404;
    res.Content("not found\n", "text/plain; charset=utf-8");
  }

  static void Redirect(response& res, const std::string& to) {
    res.status = 302;
    res.Set("Location", to);
  }

  void Route(const request_head& req, response& res) {
    const std::string& path = req.path;
    if (path == "/") {
      NoStore(res);
      res.Set("Content-Security-Policy",
              "default-src 'none'; script-src 'unsafe-inline'; style-src "
              "'unsafe-inline'; img-src 'self'; connect-src 'self'");
      res.Content(DashboardPage(), "text/html; charset=utf-8");
    } else if (path == "/api/status") {
      NoStore(res);
      res.Content(StatusJson(Snapshot()), "application/json");
    } else if (path == "/metrics") {
      NoStore(res);
      res.Content(MetricsText(Snapshot()), "text/plain; version=0.0.4; charset=utf-8");
    } else if (path == "/products") {
      Redirect(res, "/products/");
    } else if (path.rfind("/products/", 0) == 0) {
      NoStore(res);
      ServeProduct(req, path.substr(10), res);
    } else {
      NotFound(res);
    }
  }

  void ServeProduct(const request_head& req, const std::string& relative, response& res) {
    if (served_root_.empty()) return NotFound(res);
    const std::optional<std::string> real = ResolveInside(served_root_, relative);
    if (!real) return NotFound(res);
    // Opened without following a link, in case the last component became one since it was
    // resolved.
    const int fd = open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      return NotFound(res);
    }
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      if (!relative.empty() && relative.back() != '/')
        return Redirect(res, "/products/" + PercentEncodePath(relative) + "/");
      return res.Content(FolderListing(*real, relative), "text/html; charset=utf-8");
    }
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      return NotFound(res);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    res.Set("Content-Type", MediaType(*real));
    res.Set("Accept-Ranges", "bytes");
    res.file = fd;
    res.file_first = 0;
    res.file_length = size;
    // A Range with If-Range would need a validator this server does not send: the whole
    // file (RFC 9110 section 13.1.5).
    const std::string* range = req.Field("range");
    if (range == nullptr || req.Field("if-range") != nullptr) return;
    const byte_range r = ParseRange(*range, size);
    if (r.kind == byte_range::part) {
      res.status = 206;
      res.Set("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                   std::to_string(r.last) + "/" + std::to_string(size));
      res.file_first = r.first;
      res.file_length = r.last - r.first + 1;
    } else if (r.kind == byte_range::unsatisfiable) {
      res.status = 416;
      res.Set("Content-Range", "bytes */" + std::to_string(size));
      res.file_length = 0;
    }
  }

  const station_options options_;
  const std::string served_root_;  // real path; empty: nothing served
  const double started_steady_;
  const double started_wall_;
  std::string url_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte on it wakes the listening thread
  std::thread listener_, ticker_;
  std::vector<std::thread> workers_;
  std::vector<std::string> spare_;  // the listening thread's head buffers not in use

  std::mutex conn_mutex_;  // what follows, up to mutex_
  bool stopping_ = false;
  size_t connections_ = 0;
  // The open connections of each address: at most kMaxConnections entries, so a look
  // through them costs little, and their room is kept (no allocation per connection).
  std::vector<std::pair<std::string, size_t>> per_address_;
  std::deque<job> jobs_;
  std::set<int> answering_;
  std::condition_variable work_cond_;

  std::mutex mutex_;  // what follows, up to the tick's own
  input_figures input_;  // counters only
  std::array<channel_stats, VCID_COUNT + 1> channels_{};
  std::array<file_seen, VCID_COUNT> last_file_{};
  std::deque<file_seen> recent_, trouble_;
  std::deque<product_seen> products_;  // newest last
  LinkMonitor link_;
  std::deque<sample> samples_;

  std::mutex tick_mutex_;
  std::condition_variable tick_cond_;
  bool tick_stopping_ = false;
};

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char a[16];
  if (inet_pton(AF_INET, host.c_str(), a) == 1) return a[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), a) != 1) return false;
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a, kLoopback, 16) == 0 ||
         (std::memcmp(a, kMapped, 12) == 0 && a[12] == 127);
}

Result<std::unique_ptr<Station>> StartStation(const station_options& options) {
  const Result<std::pair<std::string, int>> address = ParseHttpAddress(options.address);
  if (!address.ok()) return Status::Failed(address.why());
  std::string root;
  if (!options.served_dir.empty()) {
    char real[PATH_MAX];
    if (realpath(options.served_dir.c_str(), real) == nullptr)
      return Status::Failed("--http: cannot serve '" + options.served_dir + "': " +
                            std::strerror(errno));
    root = real;
  }
  auto station = std::make_unique<HttpStation>(options, root);
  if (const Status listening = station->Listen(address.value().first, address.value().second);
      !listening.ok())
    return listening;
  if (!IsLoopbackHost(address.value().first) && options.message)
    options.message("--http: " + station->Url() +
                    " is open to the network with no access control: anyone who reaches it "
                    "reads the status and the products; see the README's \"Access from "
                    "elsewhere: a reverse proxy\" for TLS and a password in front");
  return std::unique_ptr<Station>(std::move(station));
}

}  // namespace lrit
