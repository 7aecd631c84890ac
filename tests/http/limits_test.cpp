// Clients that try to wear the station down, over loopback against the station in this
// process: header lines without end, slow heads, many ranges, and odd heads; and the
// warning an address open to the network gets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LRIT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LRIT_TEST_ASAN 1
#endif
#endif
#ifdef LRIT_TEST_ASAN
// The sanitizer runtime's (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" void __sanitizer_purge_allocator();
#endif

#include "http/station.h"
#include "tests/http/http_client.h"
#include "tests/support/channel_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = 1 << 20;

// This process's resident memory in bytes. Under AddressSanitizer freed memory is first
// held back (its quarantine, up to 256 MB) to catch a use after free: it is handed back
// before reading, so that what is counted is what is still in use.
uint64_t ResidentBytes() {
#ifdef LRIT_TEST_ASAN
  __sanitizer_purge_allocator();
#endif
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Sends `text` as far as the socket takes it within a second; how many bytes went, 0 when
// the server closed or stopped taking.
size_t SendSome(int fd, const std::string& text) {
  timeval second{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// A client that, until stopped, opens a connection, sends a request line and then header
// lines as fast as the station takes them, never the empty line that ends the head, and
// opens another when the station closes one.
class HeaderFlood {
 public:
  explicit HeaderFlood(int port) : thread_([this, port] { Run(port); }) {}
  ~HeaderFlood() {
    stop_ = true;
    thread_.join();
  }
  uint64_t sent() const { return sent_; }

 private:
  void Run(int port) {
    std::string lines;
    for (int i = 0; i < 64; ++i) lines += "X-Flood-" + std::to_string(i) + ": " + std::string(200, 'f') + "\r\n";
    while (!stop_) {
      const int fd = lrit_test::ConnectLoopback(port);
      if (fd < 0) continue;
      if (SendSome(fd, "GET / HTTP/1.1\r\nHost: x\r\n")) {
        while (!stop_)
          if (const size_t n = SendSome(fd, lines); n > 0)
            sent_ += n;
          else
            break;
      }
      close(fd);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// `count` clients that each send a request line and then one header line every 3 seconds
// until stopped, opening a new connection when the station closes theirs.
class SlowClients {
 public:
  SlowClients(int port, int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, port] { Run(port); });
  }
  ~SlowClients() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // Waits until every client has connected and sent its first line.
  bool AllStarted(std::chrono::seconds guard) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, guard, [&] { return started_ == threads_.size(); });
  }

 private:
  void Run(int port) {
    bool counted = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      const int fd = lrit_test::ConnectLoopback(port);
      bool ok = fd >= 0 && SendSome(fd, "GET /api/status HTTP/1.1\r\n") > 0;
      lock.lock();
      if (ok && !counted) {
        counted = true;
        ++started_;
        cond_.notify_all();
      }
      for (int line = 0; ok && !stop_; ++line) {
        if (cond_.wait_for(lock, std::chrono::seconds(3), [&] { return stop_; })) break;
        lock.unlock();
        ok = SendSome(fd, "X-Slow-" + std::to_string(line) + ": s\r\n") > 0;
        lock.lock();
      }
      if (fd >= 0) close(fd);
    }
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stop_ = false;
  size_t started_ = 0;
  std::vector<std::thread> threads_;
};

class HttpLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    top_ = new fs::path(lrit_test::MakeScratchDir());
    const fs::path served = *top_ / "served";
    fs::create_directories(served);
    std::string bytes(kFileBytes, '\0');
    for (uint64_t i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>(i % 251);
    std::ofstream(served / "big.bin", std::ios::binary) << bytes;
    std::ofstream(served / "empty.bin", std::ios::binary).flush();
    lrit::station_options options;
    options.address = "127.0.0.1:0";
    options.served_dir = served.string();
    lrit::Result<std::unique_ptr<lrit::Station>> started = lrit::StartStation(options);
    ASSERT_TRUE(started.ok()) << started.why();
    station_ = started.value().release();
    const std::string url = station_->Url();
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }
  static void TearDownTestSuite() {
    delete station_;
    fs::remove_all(*top_);
    delete top_;
  }
  static std::string Get(const std::string& path, const std::string& fields) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
  }
  static fs::path* top_;
  static lrit::Station* station_;
  static int port_;
};
fs::path* HttpLimits::top_ = nullptr;
lrit::Station* HttpLimits::station_ = nullptr;
int HttpLimits::port_ = 0;

// Header lines without end for 10 seconds, the connection opened again each time the
// station closes it: what the station holds for a head is bounded, so its memory stays
// where it was (a server that keeps every line grows by gigabytes meanwhile).
TEST_F(HttpLimits, AHeaderFloodCostsBoundedMemory) {
  const uint64_t before = ResidentBytes();
  uint64_t sent = 0, after = 0;
  {
    HeaderFlood flood(port_);
    std::this_thread::sleep_for(std::chrono::seconds(10));  // the flood's length
    after = ResidentBytes();  // with the flood still connected
    sent = flood.sent();
  }
  std::printf("header flood: %llu MB sent in 10 s, resident %llu -> %llu MB\n",
              static_cast<unsigned long long>(sent >> 20),
              static_cast<unsigned long long>(before >> 20),
              static_cast<unsigned long long>(after >> 20));
  EXPECT_LT(after, before + (64ull << 20)) << sent << " bytes sent";
  EXPECT_EQ(lrit_test::HttpGet(port_, "/api/status", 30).status, 200);
}

// 16 clients sending their heads a line every 3 seconds and a header flood: the page's
// probe still gets its answer. The client waits up to a generous guard; the station
// answers within its 5 s per request.
TEST_F(HttpLimits, SlowClientsAndAFloodLeaveTheStatusAnswering) {
  SlowClients slow(port_, 16);
  ASSERT_TRUE(slow.AllStarted(std::chrono::seconds(60)));
  HeaderFlood flood(port_);
  const auto start = std::chrono::steady_clock::now();
  const lrit_test::http_answer probe = lrit_test::HttpGet(port_, "/api/status", 30);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("probe with 16 slow clients and a flood: %d after %.3f s\n", probe.status, took);
  EXPECT_EQ(probe.status, 200) << probe.headers;
}

struct range_case {
  const char* file;
  const char* range;          // input: the Range field, "" for none
  int status;                 // expected
  const char* content_range;  // expected Content-Range, "" for none
  uint64_t first, length;     // expected: the body is the file's bytes [first, first+length)
};

class HttpRanges : public HttpLimits, public ::testing::WithParamInterface<range_case> {};

TEST_P(HttpRanges, AreAnsweredAsAsked) {
  const range_case& c = GetParam();
  const std::string fields = *c.range != '\0' ? std::string("Range: ") + c.range + "\r\n" : "";
  const lrit_test::http_answer a =
      lrit_test::HttpExchange(port_, Get(std::string("/products/") + c.file, fields), 30,
                              4 * kFileBytes);
  EXPECT_EQ(a.status, c.status) << c.range << "\n" << a.headers;
  EXPECT_EQ(lrit_test::HeaderValue(a, "Content-Range"), c.content_range) << c.range;
  EXPECT_EQ(lrit_test::HeaderValue(a, "Content-Length"), std::to_string(c.length)) << c.range;
  ASSERT_EQ(a.body.size(), c.length) << c.range;
  for (uint64_t i = 0; i < c.length; ++i)
    if (a.body[i] != static_cast<char>((c.first + i) % 251)) {
      ADD_FAILURE() << c.range << ": byte " << i << " differs";
      break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRanges,
    ::testing::Values(
        range_case{"big.bin", "", 200, "", 0, kFileBytes},
        range_case{"big.bin", "bytes=0-99", 206, "bytes 0-99/1048576", 0, 100},
        range_case{"big.bin", "bytes=1048000-", 206, "bytes 1048000-1048575/1048576", 1048000, 576},
        range_case{"big.bin", "bytes=-100", 206, "bytes 1048476-1048575/1048576", 1048476, 100},
        range_case{"big.bin", "bytes=-2000000", 206, "bytes 0-1048575/1048576", 0, kFileBytes},
        range_case{"big.bin", "bytes=1048576-", 416, "bytes */1048576", 0, 0},
        // More than one range: the whole file once.
        range_case{"big.bin", "bytes=0-,0-", 200, "", 0, kFileBytes},
        range_case{"big.bin", "bytes=0-0,5-5", 200, "", 0, kFileBytes},
        // An empty file has no byte to give.
        range_case{"empty.bin", "", 200, "", 0, 0},
        range_case{"empty.bin", "bytes=0-", 416, "bytes */0", 0, 0},
        range_case{"empty.bin", "bytes=-5", 416, "bytes */0", 0, 0},
        range_case{"empty.bin", "bytes=0-,0-", 200, "", 0, 0}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

// 800 ranges over a 1 MiB file: never more than the file's bytes twice (a server that
// answers each range sends 800 MB for a request of a few kB).
TEST_F(HttpLimits, ManyRangesCostAtMostTheFileTwice) {
  std::string ranges = "Range: bytes=0-999999";
  for (int i = 1; i < 800; ++i) ranges += ",0-999999";
  const lrit_test::http_answer a = lrit_test::HttpExchange(
      port_, Get("/products/big.bin", ranges + "\r\n"), 30, 2 * kFileBytes);
  std::printf("800 ranges: %llu bytes for a request of %zu\n",
              static_cast<unsigned long long>(a.received), ranges.size());
  EXPECT_NE(a.status, 0);
  EXPECT_LE(a.received, 2 * kFileBytes);
}

// HEAD: the fields of the GET, no body.
TEST_F(HttpLimits, HeadSendsTheFieldsOnly) {
  const lrit_test::http_answer a = lrit_test::HttpExchange(
      port_, "HEAD /products/big.bin HTTP/1.1\r\nHost: x\r\n\r\n", 30);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(lrit_test::HeaderValue(a, "Content-Length"), std::to_string(kFileBytes));
  EXPECT_EQ(lrit_test::HeaderValue(a, "Accept-Ranges"), "bytes");
  EXPECT_EQ(a.body, "");
}

struct refused_case {
  const char* name;
  std::string request;  // input, sent as it stands
  int status;           // expected
};

class HttpRefused : public HttpLimits, public ::testing::WithParamInterface<refused_case> {};

TEST_P(HttpRefused, HeadsBeyondTheRulesAreRefused) {
  const refused_case& c = GetParam();
  const lrit_test::http_answer a = lrit_test::HttpExchange(port_, c.request, 30);
  EXPECT_EQ(a.status, c.status) << c.name << "\n" << a.headers;
}

std::string ManyFields(int count) {
  std::string s = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < count; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
  return s + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRefused,
    ::testing::Values(
        refused_case{"too many fields", ManyFields(100), 431},
        refused_case{"a field too long", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
                     431},
        refused_case{"not HTTP", "HELLO THERE\r\n\r\n", 400},
        refused_case{"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505},
        refused_case{"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        refused_case{"POST", "POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        refused_case{"a folder without its slash", "GET /products HTTP/1.1\r\nHost: x\r\n\r\n", 302},
        refused_case{"nothing there", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404}),
    [](const auto& test) {
      std::string name = test.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Listening on an address other than loopback says once that nothing controls access, and
// where the README shows a reverse proxy; loopback says nothing of it.
TEST(HttpNetworkWarning, ComesForTheNetworkOnly) {
  for (const auto& [address, warned] :
       {std::pair<const char*, bool>{"0.0.0.0:0", true}, {"127.0.0.1:0", false}}) {
    std::vector<std::string> told;
    lrit::station_options options;
    options.address = address;
    options.message = [&told](const std::string& line) { told.push_back(line); };
    lrit::Result<std::unique_ptr<lrit::Station>> started = lrit::StartStation(options);
    ASSERT_TRUE(started.ok()) << started.why();
    started.value().reset();
    int warnings = 0;
    for (const std::string& line : told)
      if (line.find("no access control") != std::string::npos) {
        ++warnings;
        EXPECT_NE(line.find("Access from elsewhere: a reverse proxy"), std::string::npos) << line;
      }
    EXPECT_EQ(warnings, warned ? 1 : 0) << address;
  }
}

}  // namespace
