// lrit-decode on live inputs, with the real parts users run it against: publishers made
// with libnanomsg (the library goesrecv uses) and with nng, UDP datagrams and FIFOs, all on
// this machine. Each must rebuild exactly the files the bundled sample rebuilds from its
// file. Every wait is for an event (a message, a file whole on disk, the end of the
// process) and bounded only against failure; every run ends by itself or by the signal a
// user sends.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <netinet/in.h>
#include <nng/nng.h>
#include <nng/protocol/pubsub0/pub.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "demux/frame.h"
#include "devtools/sample/sha256.h"
#include "devtools/signal/signalgen.h"
#include "files/file_output.h"
#include "files/files.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kSamples = LRIT_SAMPLES_DIR;
constexpr size_t kUnit = 1024, kVcdu = 892;
constexpr const char* kArriving = "frames arriving";
// Seconds after which a wait gives up: only reached when something is wrong.
constexpr int kGuard = 90;

// name -> SHA-256 of the files the sample must give.
std::map<std::string, std::string> Manifest() {
  return lrit_test::ReadManifest(kSamples / "sample.sha256");
}

// The names of the manifest's files present in `dir` with their expected content.
std::vector<std::string> Whole(const fs::path& dir) {
  std::vector<std::string> whole;
  for (const auto& [name, sum] : Manifest()) {
    const fs::path p = dir / name;
    if (fs::is_regular_file(p) && sample::Sha256Hex(lrit_test::ReadBytes(p)) == sum)
      whole.push_back(name);
  }
  return whole;
}

// The names of the manifest's files not (yet) whole in `dir`, for messages.
std::string Missing(const fs::path& dir) {
  const std::vector<std::string> whole = Whole(dir);
  std::string missing;
  for (const auto& [name, sum] : Manifest())
    if (std::find(whole.begin(), whole.end(), name) == whole.end()) missing += " " + name;
  return missing;
}

// Exactly the manifest's files, nothing else.
void ExpectSampleFiles(const fs::path& dir, const std::string& context) {
  EXPECT_EQ(Whole(dir).size(), Manifest().size()) << context;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, Manifest().size()) << context;
}

// The sample's frames as 892-byte VCDUs.
std::vector<Bytes> SampleVcdus() {
  const Bytes units = lrit_test::ReadBytes(kSamples / "sample.units");
  std::vector<Bytes> out;
  for (size_t at = 0; at + kUnit <= units.size(); at += kUnit)
    out.emplace_back(units.begin() + static_cast<ptrdiff_t>(at),
                     units.begin() + static_cast<ptrdiff_t>(at + kVcdu));
  return out;
}

// A fill frame of the sample: sent while waiting for a subscriber, it changes nothing.
Bytes FillVcdu(const std::vector<Bytes>& vcdus) {
  for (const Bytes& v : vcdus)
    if ((v[1] & 0x3F) == 63) return v;
  return {};
}

// A split of the sample right after a frame that completes a file, in its middle third:
// once that file is on disk, every frame before the split has been decoded.
struct Split {
  size_t at = 0;     // frames [0, at) come first
  std::string file;  // completed by frame at - 1
};

Split FindSplit() {
  const std::vector<Bytes> vcdus = SampleVcdus();
  const fs::path scratch = lrit_test::MakeScratchDir();
  lrit::FileOutput output({scratch.string(), 1, false});
  Initialize();
  Split split;
  std::vector<std::string> before = Whole(scratch);
  for (size_t i = 0; i < vcdus.size() && split.at == 0; ++i) {
    std::memset(&frame, 0, sizeof frame);
    std::memcpy(&frame, vcdus[i].data(), kVcdu);
    Process_Frame();
    std::vector<std::string> now = Whole(scratch);
    if (now.size() > before.size() && i >= vcdus.size() / 3) {
      for (const std::string& name : now)
        if (std::find(before.begin(), before.end(), name) == before.end()) split = {i + 1, name};
    }
    before = now;
  }
  Close_All_Files();
  fs::remove_all(scratch);
  return split;
}

// A TCP port of the loopback held for the test's publishers. The socket bound to it (port
// 0: the kernel chooses) never listens; bound with SO_REUSEADDR it keeps every other
// program off the port, and the kernel from handing it out, while a publisher listens on
// it beside the holder (libnanomsg and nng both bind with SO_REUSEADDR), goes away and
// comes back on the same address.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~ReservedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return port_; }  // 0 when none could be had

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A PUB socket listening on the loopback.
class Publisher {
 public:
  virtual ~Publisher() = default;
  virtual bool Send(const Bytes& message) = 0;
  // Why it is not listening; empty when it is.
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// As goesrecv publishes: libnanomsg, NN_PUB.
class NanomsgPublisher : public Publisher {
 public:
  explicit NanomsgPublisher(const std::string& url) {
    socket_ = nn_socket(AF_SP, NN_PUB);
    // Room for the whole sample: a PUB socket drops what its queue cannot hold.
    const int buffer = 8 << 20;
    nn_setsockopt(socket_, NN_SOL_SOCKET, NN_SNDBUF, &buffer, sizeof buffer);
    if (nn_bind(socket_, url.c_str()) < 0) error_ = nn_strerror(nn_errno());
  }
  ~NanomsgPublisher() override { nn_close(socket_); }
  bool Send(const Bytes& m) override {
    return nn_send(socket_, m.data(), m.size(), 0) == static_cast<int>(m.size());
  }

 private:
  int socket_ = -1;
};

// As SatDump's goesrecv_publisher publishes: nng's own PUB socket.
class NngPublisher : public Publisher {
 public:
  explicit NngPublisher(const std::string& url) {
    nng_pub0_open(&socket_);
    nng_socket_set_int(socket_, NNG_OPT_SENDBUF, 8192);
    if (const int rv = nng_listen(socket_, url.c_str(), nullptr, 0); rv != 0)
      error_ = nng_strerror(rv);
  }
  ~NngPublisher() override { nng_close(socket_); }
  bool Send(const Bytes& m) override { return nng_send(socket_, const_cast<uint8_t*>(m.data()), m.size(), 0) == 0; }

 private:
  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
};

// Sends fill frames until lrit-decode says frames are arriving (a subscriber only gets what
// is published after it has joined), then `frames`.
void Publish(Publisher& pub, lrit_test::process& decoder, const std::vector<Bytes>& frames,
             size_t seen_before) {
  const Bytes fill = FillVcdu(SampleVcdus());
  const bool joined = decoder.WaitUntil(
      [&] {
        pub.Send(fill);
        return decoder.errors().find(kArriving, seen_before) != std::string::npos;
      },
      kGuard);
  ASSERT_TRUE(joined) << decoder.errors();
  for (const Bytes& f : frames) ASSERT_TRUE(pub.Send(f));
}

// What the kernel tells of the UDP socket bound to 127.0.0.1:`port` (Linux's
// /proc/net/udp): what its waiting datagrams take of its receive buffer, and how many
// datagrams it dropped for want of room there.
struct UdpQueue {
  bool found = false;
  uint64_t queued = 0;  // bytes, as the kernel counts them against the buffer
  uint64_t drops = 0;
};

UdpQueue UdpQueueOf(int port) {
  UdpQueue q;
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)),
                static_cast<unsigned>(port));
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode,
        references, pointer;
    uint64_t drops = 0;
    if (!(fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode >> references >> pointer >> drops) ||
        address != local)
      continue;
    q.found = true;
    q.queued = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
    q.drops = drops;
  }
  return q;
}

class LiveDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lrit_test::MakeScratchDir();
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path out() const { return dir_ / "out"; }

  // Waits until the sample's files are all whole, then stops lrit-decode as a user does.
  // The files must be whole while the link is still up, not only once it stops.
  void FinishAndCheck(lrit_test::process& decoder) {
    EXPECT_TRUE(decoder.WaitUntil([&] { return Whole(out()).size() == Manifest().size(); },
                                  kGuard))
        << "files still missing while the link is up:" << Missing(out()) << "\n"
        << decoder.errors();
    Stop(decoder, SIGTERM);
    ExpectSampleFiles(out(), decoder.errors());
  }

  // Stops lrit-decode with `sig`, as a user does; it ends as usual, with its summary. Over
  // a link that lost frames it may end with 3: files were damaged (before whole copies
  // replaced them).
  void Stop(lrit_test::process& decoder, int sig, bool frames_lost = false) {
    decoder.Signal(sig);
    const int status = decoder.ExitCode(kGuard);
    if (frames_lost) {
      EXPECT_TRUE(status == 0 || status == 3) << status << "\n" << decoder.errors();
    } else {
      EXPECT_EQ(status, 0) << decoder.errors();
    }
    EXPECT_NE(decoder.errors().find("stopped by a signal"), std::string::npos) << decoder.errors();
    EXPECT_NE(decoder.errors().find("frames read"), std::string::npos) << decoder.errors();
  }

  fs::path dir_;
};

std::vector<Bytes> Frames(size_t from, size_t to) {
  const std::vector<Bytes> all = SampleVcdus();
  return std::vector<Bytes>(all.begin() + static_cast<ptrdiff_t>(from),
                            all.begin() + static_cast<ptrdiff_t>(to));
}

struct PublisherCase {
  const char* name;
  std::function<std::unique_ptr<Publisher>(const std::string& url)> make;
};

void PrintTo(const PublisherCase& c, std::ostream* os) { *os << c.name; }

class Subscription : public LiveDecode, public ::testing::WithParamInterface<PublisherCase> {};

TEST_P(Subscription, RebuildsTheSampleFilesAndRidesOutAPublisherRestart) {
  const Split split = FindSplit();
  ASSERT_GT(split.at, 0u);
  const ReservedPort port;
  ASSERT_NE(port.port(), 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port.port());
  lrit_test::process decoder(LRIT_DECODE_PATH, {"--subscribe", url, "-o", out().string()},
                             dir_, {});
  std::unique_ptr<Publisher> pub = GetParam().make(url);
  ASSERT_EQ(pub->error(), "") << url;
  Publish(*pub, decoder, Frames(0, split.at), 0);
  ASSERT_TRUE(decoder.WaitUntil(
      [&] {
        const std::vector<std::string> w = Whole(out());
        return std::find(w.begin(), w.end(), split.file) != w.end();
      },
      kGuard))
      << decoder.errors();

  // The publisher goes away and comes back on the same address.
  pub.reset();
  ASSERT_TRUE(decoder.WaitUntil(
      [&] { return decoder.errors().find("lost; reconnecting") != std::string::npos; }, kGuard))
      << decoder.errors();
  const size_t seen = decoder.errors().size();
  pub = GetParam().make(url);
  ASSERT_EQ(pub->error(), "") << url;
  Publish(*pub, decoder, Frames(split.at, SampleVcdus().size()), seen);
  FinishAndCheck(decoder);
  EXPECT_NE(decoder.errors().find("connected to " + url, seen), std::string::npos)
      << decoder.errors();
}

// goesrecv's soft-bit publisher, as a goesrecv owner keeps its demodulator and decodes
// here: blocks of soft symbols (any length, ending anywhere in a frame) at 1 dB Es/N0
// through libnanomsg rebuild the sample's files while the link is up.
TEST_F(LiveDecode, SoftSymbolsFromAPublisherRebuildTheSampleFiles) {
  const ReservedPort port;
  ASSERT_NE(port.port(), 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port.port());
  lrit_test::process decoder(LRIT_DECODE_PATH,
                             {"--subscribe", url, "--format", "soft", "--downlink", "goes-hrit",
                              "-o", out().string()},
                             dir_, {});
  NanomsgPublisher pub(url);
  ASSERT_EQ(pub.error(), "") << url;
  Bytes frames;
  for (const Bytes& f : SampleVcdus()) frames.insert(frames.end(), f.begin(), f.end());
  signalgen::soft_options options =
      signalgen::OptionsFor(*lrit::coding::FindDownlink("goes-hrit"));
  options.esn0_db = 1;
  const std::vector<int8_t> soft =
      signalgen::SoftSymbols(signalgen::CodedBits(frames, frames.size() / 892, options), options);
  // Erasures until the subscriber has joined: they carry nothing.
  const Bytes nothing(4096, 0);
  ASSERT_TRUE(decoder.WaitUntil(
      [&] {
        pub.Send(nothing);
        return decoder.errors().find("soft symbols arriving") != std::string::npos;
      },
      kGuard))
      << decoder.errors();
  for (size_t at = 0; at < soft.size();) {
    const size_t n = std::min<size_t>(soft.size() - at, 8191);
    ASSERT_TRUE(pub.Send(Bytes(soft.begin() + static_cast<ptrdiff_t>(at),
                               soft.begin() + static_cast<ptrdiff_t>(at + n))));
    at += n;
  }
  FinishAndCheck(decoder);
  EXPECT_NE(decoder.errors().find(" 254 frames recovered, 0 dropped"), std::string::npos)
      << decoder.errors();
}

// A message over 64 KiB is refused by the subscriber's socket, which ends the connection
// rather than making room for it: the subscriber connects again, the frames that follow
// rebuild the sample, and the loss is counted at the end. The message never reaches the
// frame step (it would be counted as skipped).
TEST_P(Subscription, AMessageOverTheLimitEndsTheConnectionAndIsNotTaken) {
  const ReservedPort port;
  ASSERT_NE(port.port(), 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port.port());
  lrit_test::process decoder(LRIT_DECODE_PATH, {"--subscribe", url, "-o", out().string()},
                             dir_, {});
  std::unique_ptr<Publisher> pub = GetParam().make(url);
  ASSERT_EQ(pub->error(), "") << url;
  Publish(*pub, decoder, {}, 0);
  const size_t seen = decoder.errors().size();
  ASSERT_TRUE(pub->Send(Bytes(100 * 1024, 0x55)));
  ASSERT_TRUE(decoder.WaitUntil(
      [&] { return decoder.errors().find("lost; reconnecting", seen) != std::string::npos; },
      kGuard))
      << decoder.errors();
  Publish(*pub, decoder, SampleVcdus(), decoder.errors().size());
  FinishAndCheck(decoder);
  EXPECT_NE(decoder.errors().find("connection to " + url + " lost 1 time: "), std::string::npos)
      << decoder.errors();
  EXPECT_EQ(decoder.errors().find("messages skipped"), std::string::npos) << decoder.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Publishers, Subscription,
    ::testing::Values(
        PublisherCase{"nanomsg",
                      [](const std::string& url) -> std::unique_ptr<Publisher> {
                        return std::make_unique<NanomsgPublisher>(url);
                      }},
        PublisherCase{"nng",
                      [](const std::string& url) -> std::unique_ptr<Publisher> {
                        return std::make_unique<NngPublisher>(url);
                      }}),
    [](const auto& test) { return std::string(test.param.name); });

// On a terminal the progress line shows while the subscriber waits for its publisher; the
// message that it has connected clears the line first instead of running on from its last
// word ("... 0 frames/s nowlrit-decode: connected to ...").
TEST_F(LiveDecode, AConnectionMessageClearsTheProgressLine) {
  const ReservedPort port;
  ASSERT_NE(port.port(), 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port.port());
  lrit_test::process decoder(LRIT_DECODE_PATH, {"--subscribe", url, "-o", out().string()},
                             dir_, {}, {}, lrit_test::error_stream::terminal);
  ASSERT_TRUE(decoder.WaitUntil(
      [&] { return decoder.errors().find("frames/s now") != std::string::npos; }, kGuard))
      << decoder.errors();
  NngPublisher pub(url);
  ASSERT_EQ(pub.error(), "") << url;
  const std::string connected = "lrit-decode: connected to " + url;
  ASSERT_TRUE(decoder.WaitUntil(
      [&] { return decoder.errors().find(connected) != std::string::npos; }, kGuard))
      << decoder.errors();
  const std::string& screen = decoder.errors();
  EXPECT_NE(screen.find("now\033[K\r\033[K" + connected), std::string::npos) << screen;
  EXPECT_EQ(screen.find("now\033[Klrit-decode"), std::string::npos) << screen;
  decoder.Signal(SIGTERM);
  EXPECT_EQ(decoder.ExitCode(kGuard), 0) << decoder.errors();
}

// The port `lrit-decode --udp HOST:0` says it listens on, once it has said so; 0 when it
// never does.
int ListeningPort(lrit_test::process& decoder) {
  int port = 0;
  decoder.WaitUntil(
      [&] {
        const size_t at = decoder.errors().find(" port ");
        const size_t end = decoder.errors().find(';', at);
        if (at == std::string::npos || end == std::string::npos) return false;
        port = std::stoi(decoder.errors().substr(at + 6, end - at - 6));
        return true;
      },
      kGuard);
  return port;
}

sockaddr_in Loopback(int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return to;
}

// The same frames as UDP datagrams over the loopback, with a few that are neither a VCDU
// nor a CADU among them: those are counted and skipped. Fill frames follow, as a live link
// sends them between files, and the files come out meanwhile. As a downlink is slower than
// the decoder, each datagram is sent once the decoder has taken the one before from its
// receive queue (by the kernel's own count): UDP has no flow control, and this way nothing
// waits on the speed of either side. Should the kernel drop datagrams all the same, the
// sample goes again until its files are whole.
TEST_F(LiveDecode, UdpDatagramsRebuildTheSampleFiles) {
  lrit_test::process decoder(LRIT_DECODE_PATH, {"--udp", "127.0.0.1:0", "-o", out().string()},
                             dir_, {});
  const int port = ListeningPort(decoder);
  ASSERT_NE(port, 0) << decoder.errors();
  if (!UdpQueueOf(port).found)
    GTEST_SKIP() << "the kernel tells nothing of the decoder's socket (/proc/net/udp)";
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to = Loopback(port);
  auto send = [&](const Bytes& b) {
    return decoder.WaitUntil([&] { return UdpQueueOf(port).queued == 0; }, kGuard, 1) &&
           sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(b.size());
  };
  const std::vector<Bytes> vcdus = SampleVcdus();
  auto send_sample = [&] {
    // 100 bytes, and a CADU's size without its marker.
    bool sent = send(Bytes(100, 0x55)) && send(Bytes(1024, 0x55));
    for (const Bytes& f : vcdus) sent = sent && send(f);
    return sent;
  };
  ASSERT_TRUE(send_sample()) << decoder.errors();

  const Bytes fill = FillVcdu(vcdus);
  uint64_t dropped = 0;  // drops already answered by sending the sample again
  int samples = 1;
  bool sent = true;
  const bool whole = decoder.WaitUntil(
      [&] {
        if (Whole(out()).size() == Manifest().size()) return true;
        if (const uint64_t drops = UdpQueueOf(port).drops; drops > dropped) {
          dropped = drops;
          ++samples;
          sent = send_sample();
        } else {
          sent = send(fill);
        }
        return !sent;
      },
      kGuard);
  ASSERT_TRUE(sent) << decoder.errors();
  const uint64_t lost = UdpQueueOf(port).drops;
  EXPECT_TRUE(whole) << "files still missing while the link is up:" << Missing(out()) << " ("
                     << samples << " samples sent, " << lost << " datagrams dropped)\n"
                     << decoder.errors();
  Stop(decoder, SIGINT, lost != 0);
  close(s);
  if (lost == 0) {
    ExpectSampleFiles(out(), decoder.errors());
    EXPECT_NE(decoder.errors().find("2 messages skipped"), std::string::npos) << decoder.errors();
  } else {
    // The kernel dropped datagrams: the files are whole, but copies left damaged or
    // unfinished by a round with gaps may lie beside them, and fewer odd ones came in.
    RecordProperty("datagrams_dropped", std::to_string(lost));
    RecordProperty("samples_sent", std::to_string(samples));
    EXPECT_EQ(Whole(out()).size(), Manifest().size()) << decoder.errors();
  }
}

// A recording written into a FIFO is decoded as it arrives: a file whose frames have been
// written is on disk while the writer still holds the FIFO open.
TEST_F(LiveDecode, FifoRecordsAreDecodedBeforeTheWriterCloses) {
  const Split split = FindSplit();
  ASSERT_GT(split.at, 0u);
  const fs::path fifo = dir_ / "frames.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  lrit_test::process decoder(LRIT_DECODE_PATH, {fifo.string(), "-o", out().string(), "-f", "vcdu"},
                             dir_, {});
  // Blocks until lrit-decode has opened the FIFO at start-up; it never opens it again, so
  // the writes below cannot meet a closed end.
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  signal(SIGPIPE, SIG_IGN);
  auto write_frames = [&](size_t from, size_t to) {
    for (const Bytes& f : Frames(from, to))
      ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  };
  write_frames(0, split.at);
  const bool seen = decoder.WaitUntil(
      [&] {
        const std::vector<std::string> w = Whole(out());
        return std::find(w.begin(), w.end(), split.file) != w.end();
      },
      kGuard);
  EXPECT_TRUE(seen) << split.file << " not rebuilt while the writer is open\n" << decoder.errors();
  write_frames(split.at, SampleVcdus().size());
  close(fd);
  EXPECT_EQ(decoder.ExitCode(kGuard), 0) << decoder.errors();
  ExpectSampleFiles(out(), decoder.errors());
}

// SIGINT or SIGTERM in the middle of a piped recording: the frames read so far are decoded,
// the files in progress are closed, named and listed in --stats as unfinished, the summary
// is printed and counts them, and the run ends with 3, as they are not whole.
class InterruptedDecode : public LiveDecode, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedDecode, ClosesItsFilesAndSummarises) {
  const Split split = FindSplit();
  const fs::path fifo = dir_ / "frames.fifo";
  const fs::path stats = dir_ / "stats.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  lrit_test::process decoder(LRIT_DECODE_PATH,
                             {"-f", "vcdu", "-o", out().string(), "--stats", stats.string(),
                              fifo.string()},
                             dir_, {});
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (const Bytes& f : Frames(0, split.at))
    ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  // Once that file is whole, every frame written has been decoded.
  ASSERT_TRUE(decoder.WaitUntil(
      [&] {
        const std::vector<std::string> w = Whole(out());
        return std::find(w.begin(), w.end(), split.file) != w.end();
      },
      kGuard))
      << decoder.errors();
  decoder.Signal(GetParam());
  EXPECT_EQ(decoder.ExitCode(kGuard), 3) << decoder.errors();
  close(fd);
  const std::string& err = decoder.errors();
  EXPECT_NE(err.find("stopped by a signal"), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(split.at) + " frames read"), std::string::npos) << err;
  EXPECT_NE(err.find("left unfinished"), std::string::npos) << err;
  EXPECT_NE(err.find(" unfinished (named above)"), std::string::npos) << err;
  EXPECT_EQ(err.find("no file damaged"), std::string::npos) << err;
  const nlohmann::json j = nlohmann::json::parse(lrit_test::ReadText(stats));
  EXPECT_EQ(j["finished"], true);
  ASSERT_FALSE(j["unfinished_files"].empty()) << j.dump();
  EXPECT_EQ(j["unfinished_files"].size(), j["total"]["files_unfinished"].get<size_t>());
  for (const nlohmann::json& f : j["unfinished_files"]) {
    const std::string name = f["name"];
    EXPECT_NE(err.find("file '" + name + "' left unfinished"), std::string::npos) << name;
    EXPECT_TRUE(fs::is_regular_file(out() / name)) << name;  // under its name, as it was
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedDecode, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& test) {
                           return std::string(test.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Datagrams the kernel drops for want of room in the receive buffer are frames lost before
// the decoder could see them: counted exactly as the kernel counts them, in the summary
// and in --stats. The decoder is stopped (SIGSTOP) while datagrams arrive, so that its
// buffer overflows whatever its size and the machine's speed.
TEST_F(LiveDecode, UdpDatagramsDroppedByTheKernelAreCounted) {
  const fs::path stats = dir_ / "stats.json";
  lrit_test::process decoder(
      LRIT_DECODE_PATH,
      {"--udp", "127.0.0.1:0", "-o", out().string(), "--stats", stats.string()}, dir_, {});
  const int port = ListeningPort(decoder);
  ASSERT_NE(port, 0) << decoder.errors();
  if (!UdpQueueOf(port).found)
    GTEST_SKIP() << "the kernel tells nothing of the decoder's socket (/proc/net/udp)";
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to = Loopback(port);
  const Bytes fill = FillVcdu(SampleVcdus());
  auto send = [&] {
    return sendto(s, fill.data(), fill.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(fill.size());
  };
  decoder.Signal(SIGSTOP);
  // Until the kernel has dropped some, then a few more: a buffer of a few MB overflows
  // after some thousands of datagrams.
  size_t sent = 0;
  for (; sent < 1000000 && UdpQueueOf(port).drops == 0; ++sent) ASSERT_TRUE(send());
  for (int i = 0; i < 100; ++i, ++sent) ASSERT_TRUE(send());
  const uint64_t drops = UdpQueueOf(port).drops;
  decoder.Signal(SIGCONT);
  ASSERT_GT(drops, 0u) << sent << " datagrams sent";
  // The datagram after the gap carries the kernel's count to the decoder.
  ASSERT_TRUE(decoder.WaitUntil([&] { return UdpQueueOf(port).queued == 0; }, kGuard));
  ASSERT_TRUE(send());
  ASSERT_TRUE(decoder.WaitUntil([&] { return UdpQueueOf(port).queued == 0; }, kGuard));
  EXPECT_EQ(UdpQueueOf(port).drops, drops);
  decoder.Signal(SIGTERM);
  // Fill frames only: nothing lost in a file.
  EXPECT_EQ(decoder.ExitCode(kGuard), 0) << decoder.errors();
  close(s);
  const std::string& err = decoder.errors();
  EXPECT_NE(err.find(std::to_string(drops) + " datagrams lost: dropped by the system"),
            std::string::npos)
      << drops << "\n" << err;
  EXPECT_EQ(err.find("no frame or packet lost"), std::string::npos) << err;
  const nlohmann::json j = nlohmann::json::parse(lrit_test::ReadText(stats));
  EXPECT_EQ(j["input"]["datagrams_dropped"], drops);
  EXPECT_EQ(j["input"]["frames"], sent + 1 - drops);
  RecordProperty("datagrams_dropped", std::to_string(drops));
}

}  // namespace
