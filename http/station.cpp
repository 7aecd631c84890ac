// The station on cpp-httplib: a listening thread, a small pool of connection threads and
// a once-a-second thread for the link's condition, the rates and the thumbnails.
#include "http/station.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "http/served_files.h"
#include "http/snapshot.h"

namespace lrit {

const bool HTTP_AVAILABLE = true;

namespace {

// Connections served at once; more wait (up to kWaitingConnections), and beyond that the
// listening thread serves one itself, so that it accepts nothing more until that one is
// done: the kernel's backlog then holds the rest. A page polling every few seconds and a
// Prometheus scrape need one or two.
constexpr size_t kConnectionThreads = 4;
constexpr size_t kWaitingConnections = 8;
// A client that sends nothing or reads nothing is let go after this long.
constexpr time_t kClientSeconds = 5;
// Requests are GETs: no body is needed.
constexpr size_t kMaxBody = 1024;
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

class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool() {
    for (size_t i = 0; i < kConnectionThreads; ++i) threads_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (jobs_.size() < kWaitingConnections) {
        jobs_.push_back(std::move(fn));
        cond_.notify_one();
        return;
      }
    }
    fn();  // on the listening thread: nothing more is accepted meanwhile
  }
  void shutdown() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

struct sample {
  double at;  // steady clock
  uint64_t frames, files;
};

class HttpStation : public Station {
 public:
  HttpStation(const station_options& options, std::string served_root)
      : options_(options),
        served_root_(std::move(served_root)),
        started_steady_(SteadyNow()),
        started_wall_(WallNow()),
        link_(options.thresholds, started_steady_) {
    Routes();
  }

  ~HttpStation() override {
    server_.stop();
    ShutDownConnections();
    if (listener_.joinable()) listener_.join();
    {
      std::lock_guard<std::mutex> lock(tick_mutex_);
      stopping_ = true;
    }
    tick_cond_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

  Status Listen(const std::string& host, int port) {
    server_.new_task_queue = [] { return new BoundedPool; };
    server_.set_read_timeout(kClientSeconds, 0);
    server_.set_write_timeout(kClientSeconds, 0);
    server_.set_keep_alive_timeout(kClientSeconds);
    server_.set_payload_max_length(kMaxBody);
    // cpp-httplib's default options add SO_REUSEPORT, with which a second program binds
    // the same port and the kernel shares the connections between the two: one port, one
    // program. SO_REUSEADDR alone lets a restarted program listen again at once while the
    // old connections linger, and still refuses a port another program listens on.
    server_.set_socket_options([](socket_t socket) {
      int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const int bound = port == 0                          ? server_.bind_to_any_port(host)
                      : server_.bind_to_port(host, port) ? port
                                                         : -1;
    if (bound < 0) {
      // The reason of the last step that failed (getaddrinfo, socket, bind or listen);
      // none when the host is no address at all. A sandbox (a service's
      // RestrictAddressFamilies, a seccomp filter) refuses the socket itself: nothing to
      // do with the address.
      const int err = errno;
      if (err == EAFNOSUPPORT || err == EPERM || err == EACCES)
        return Status::Failed("--http: the system refused a socket to listen on " + host +
                              " port " + std::to_string(port) + ": " + std::strerror(err));
      return Status::Failed("--http: cannot listen on " + host + " port " + std::to_string(port) +
                            (err == EADDRINUSE ? std::string(": address in use")
                             : err != 0        ? ": " + std::string(std::strerror(err))
                                               : std::string(": not an address of this machine")));
    }
    port_ = bound;
    url_ = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(bound) + "/";
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    ticker_ = std::thread([this] { Tick(); });
    return Status();
  }

  std::string Url() const override { return url_; }

  // The connections still open as the station stops (a client that reads nothing holds a
  // connection thread until the write timeout, and those waiting behind it theirs) are
  // shut down, so that their threads end at once and the program with them. cpp-httplib
  // does not hand out its connections' sockets: they are this process's stream sockets
  // whose local port is the one it listens on (an outgoing connection never has that
  // port). shutdown() leaves each socket to its owner to close.
  void ShutDownConnections() const {
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir("/proc/self/fd"), closedir);
    if (!fds) return;
    while (const dirent* entry = readdir(fds.get())) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO) continue;
      const int socket = static_cast<int>(fd);
      int type = 0, listening = 0;
      socklen_t size = sizeof type;
      if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        continue;
      size = sizeof listening;
      if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening)
        continue;
      sockaddr_storage local{};
      size = sizeof local;
      if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) continue;
      int local_port = -1;
      if (local.ss_family == AF_INET)
        local_port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
      else if (local.ss_family == AF_INET6)
        local_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
      if (local_port == port_) shutdown(socket, SHUT_RDWR);
    }
  }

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
      return q.event.kind == event.kind && q.event.satellite == event.satellite &&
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
        samples_.push_back({now, input_.frames, files});
        if (samples_.size() > kSamplesKept) samples_.pop_front();
      }
      if (tick_cond_.wait_for(tick_lock, std::chrono::seconds(1), [&] { return stopping_; }))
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
    const sample latest{steady, s.input.frames, files_now};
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
    // The chart: each bucket's frames over its length, the counters at its ends taken
    // from the samples nearest them.
    const int buckets = 3600 / s.history_bucket;
    s.history.assign(static_cast<size_t>(buckets), 0.0);
    const double now_bucket = std::floor((steady - started_steady_) / s.history_bucket);
    std::vector<uint64_t> first(static_cast<size_t>(buckets), 0), last(first);
    std::vector<double> first_at(static_cast<size_t>(buckets), -1), last_at(first_at);
    samples.push_back(latest);
    for (const sample& x : samples) {
      const double b = std::floor((x.at - started_steady_) / s.history_bucket);
      const long i = static_cast<long>(b - now_bucket) + buckets - 1;
      if (i < 0 || i >= buckets) continue;
      const size_t u = static_cast<size_t>(i);
      if (first_at[u] < 0) {
        first[u] = x.frames;
        first_at[u] = x.at;
        // The frames between the previous bucket's last sample and this one's first
        // belong to this one.
        if (u > 0 && last_at[u - 1] >= 0) {
          first[u] = last[u - 1];
          first_at[u] = last_at[u - 1];
        }
      }
      last[u] = x.frames;
      last_at[u] = x.at;
    }
    for (size_t u = 0; u < s.history.size(); ++u)
      if (first_at[u] >= 0 && last_at[u] - first_at[u] > 0.5)
        s.history[u] = static_cast<double>(last[u] - first[u]) / (last_at[u] - first_at[u]);
    return s;
  }

  void Routes() {
    const auto no_store = [](httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
    };
    server_.Get("/", [no_store](const httplib::Request&, httplib::Response& res) {
      no_store(res);
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'unsafe-inline'; style-src "
                     "'unsafe-inline'; img-src 'self'; connect-src 'self'");
      res.set_content(DashboardPage(), "text/html; charset=utf-8");
    });
    server_.Get("/api/status", [this, no_store](const httplib::Request&, httplib::Response& res) {
      no_store(res);
      res.set_content(StatusJson(Snapshot()), "application/json");
    });
    server_.Get("/metrics", [this, no_store](const httplib::Request&, httplib::Response& res) {
      no_store(res);
      res.set_content(MetricsText(Snapshot()), "text/plain; version=0.0.4; charset=utf-8");
    });
    server_.Get("/products", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/products/");
    });
    server_.Get(R"(/products/(.*))", [this, no_store](const httplib::Request& req,
                                                       httplib::Response& res) {
      no_store(res);
      ServeProduct(req.matches[1].str(), res);
    });
  }

  void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
  }

  void ServeProduct(const std::string& relative, httplib::Response& res) {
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
        return res.set_redirect("/products/" + PercentEncodePath(relative) + "/");
      return res.set_content(FolderListing(*real, relative), "text/html; charset=utf-8");
    }
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      return NotFound(res);
    }
    auto file = std::make_shared<int>(fd);
    res.set_content_provider(
        static_cast<size_t>(st.st_size), MediaType(*real),
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          const ssize_t got = pread(*file, buffer, std::min(length, sizeof buffer),
                                    static_cast<off_t>(offset));
          // A file cut short meanwhile ends the response early: the client sees it short.
          if (got <= 0) return false;
          return sink.write(buffer, static_cast<size_t>(got));
        },
        [file](bool) { close(*file); });
  }

  const station_options options_;
  const std::string served_root_;  // real path; empty: nothing served
  const double started_steady_;
  const double started_wall_;
  std::string url_;
  int port_ = 0;
  httplib::Server server_;
  std::thread listener_, ticker_;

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
  bool stopping_ = false;
};

}  // namespace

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
  return std::unique_ptr<Station>(std::move(station));
}

}  // namespace lrit
