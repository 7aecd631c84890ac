// lrit-decode --http as a station owner meets it: the sample recording plays through a
// FIFO while the JSON status, the metrics and the dashboard in a real browser are read
// back over loopback; a client that never reads; the link's condition as input comes and
// goes. Every wait ends on an event (a line printed, an answer of the API, the process
// ending); the seconds given only bound a wait when something is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devtools/modulate/modulate.h"
#include "devtools/signal/signalgen.h"
#include "tests/http/http_client.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kGuard = 180;  // seconds: only against hangs
constexpr size_t kUnit = 1024;
const fs::path kSample = fs::path(LRIT_SAMPLES_DIR) / "sample.units";

// The sample's units; `fill`: only its fill frames (virtual channel 63), `data`: the rest.
std::vector<uint8_t> SampleUnits(bool fill, bool data) {
  const std::vector<uint8_t> all = lrit_test::ReadBytes(kSample);
  std::vector<uint8_t> out;
  for (size_t at = 0; at + kUnit <= all.size(); at += kUnit) {
    // A unit begins with its VCDU, whose virtual channel id is the low 6 bits of the
    // second byte (CCSDS 732.0-B section 4.1.2).
    const bool is_fill = (all[at + 1] & 0x3F) == 63;
    if (is_fill ? fill : data) out.insert(out.end(), all.begin() + at, all.begin() + at + kUnit);
  }
  return out;
}

// The text of the element with `id` in a dumped DOM (up to its first child tag).
std::string ElementText(const std::string& dom, const std::string& id) {
  const size_t at = dom.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<no element " + id + ">";
  const size_t start = dom.find('>', at) + 1;
  return dom.substr(start, dom.find('<', start) - start);
}

class HttpDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lrit_test::MakeScratchDir();
    fifo_ = dir_ / "frames.fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    decoder_.reset();
    fs::remove_all(dir_);
  }

  fs::path out() const { return dir_ / "out"; }
  fs::path products() const { return dir_ / "products"; }
  fs::path stats() const { return dir_ / "stats.json"; }

  // Starts lrit-decode on the FIFO with --http on a free port; returns once it listens
  // and has the FIFO open. `samples`: the FIFO is --iq, not a recording of units;
  // `error_to`: where its standard error goes (a terminal shows the progress line).
  void Start(const std::vector<std::string>& extra, bool samples = false,
             lrit_test::error_stream error_to = lrit_test::error_stream::pipe) {
    std::vector<std::string> args = {"-o", out().string(), "--products",
                                     products().string(), "--stats", stats().string(),
                                     "--http", "127.0.0.1:0"};
    if (!samples) args.insert(args.begin(), {"-f", "units"});
    args.insert(args.end(), extra.begin(), extra.end());
    if (samples) args.push_back("--iq");
    args.push_back(fifo_.string());
    decoder_ = std::make_unique<lrit_test::process>(
        LRIT_DECODE_PATH, args, dir_, std::vector<std::pair<const char*, const char*>>{},
        std::function<void()>{}, error_to);
    // Blocks until lrit-decode has opened the FIFO.
    writer_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
    const std::string told = "dashboard on http://127.0.0.1:";
    ASSERT_TRUE(decoder_->WaitUntil(
        [&] { return decoder_->errors().find(told) != std::string::npos; }, kGuard))
        << decoder_->errors();
    port_ = std::atoi(decoder_->errors().c_str() + decoder_->errors().find(told) + told.size());
    ASSERT_GT(port_, 0);
  }

  void Write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    close(writer_);
    writer_ = -1;
  }

  json Status() {
    const lrit_test::http_answer a = lrit_test::HttpGet(port_, "/api/status");
    if (a.status != 200) return json();
    return json::parse(a.body, nullptr, false);
  }

  // Waits until the API tells the whole sample decoded: every frame read, every file
  // completed (counted by the frame walk) and its event come (through file output's
  // queue), and (`products`) every product written and told to the station: the sample's
  // three pictures and two texts. `fill_around`: the sample came between fill frames of
  // which some were lost (a demodulator's lock): all its data frames count.
  bool WaitForWholeSample(bool with_products, bool fill_around = false) {
    const size_t data_frames = SampleUnits(false, true).size() / kUnit;
    return decoder_->WaitUntil(
        [&] {
          const json s = Status();
          if (!s.is_object()) return false;
          const bool frames =
              fill_around ? s["frames"].get<uint64_t>() - s["fill_frames"].get<uint64_t>() ==
                                data_frames
                          : s["frames"] == 254;
          return frames && s["files_completed"] == 5 &&
                 s["recent_files"].size() == 5 &&
                 (!with_products || s["latest_products"].size() == 5);
        },
        kGuard, 100);
  }

  // Headless chromium on the dashboard with `what` (--dump-dom, --screenshot=...), run to
  // its end.
  std::unique_ptr<lrit_test::process> Browser(const std::vector<std::string>& what) {
    std::vector<std::string> args = {
        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + (dir_ / "chromium").string(), "--virtual-time-budget=10000"};
    // Chromium refuses to start as root with its sandbox; any other user keeps it.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + "/");
    auto p = std::make_unique<lrit_test::process>(LRIT_CHROMIUM, args, dir_,
                                                  std::vector<std::pair<const char*, const char*>>{});
    EXPECT_EQ(p->ExitCode(kGuard), 0) << p->errors();
    return p;
  }

  // The lines lrit-decode told about the link, in order.
  std::vector<std::string> LinkLines() const {
    std::vector<std::string> lines;
    const std::string& e = decoder_->errors();
    for (size_t at = e.find("link: "); at != std::string::npos; at = e.find("link: ", at + 1))
      lines.push_back(e.substr(at + 6, e.find('\n', at) - at - 6));
    return lines;
  }

  fs::path dir_, fifo_;
  int writer_ = -1;
  int port_ = 0;
  std::unique_ptr<lrit_test::process> decoder_;
};

// While the writer holds the FIFO open, the API tells the figures that the summary gives
// at the end.
TEST_F(HttpDecode, StatusMatchesTheSummary) {
  Start({"--no-input-after", "100000"});
  Write(SampleUnits(true, true));
  ASSERT_TRUE(WaitForWholeSample(false)) << decoder_->errors();
  const json live = Status();
  CloseWriter();
  ASSERT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
  const json end = json::parse(lrit_test::ReadText(stats()));

  EXPECT_EQ(live["link_state"], "receiving");
  EXPECT_EQ(live["frames"], end["input"]["frames"]);
  EXPECT_EQ(live["bytes"], end["input"]["bytes"]);
  EXPECT_EQ(live["files_completed"], end["total"]["files_completed"]);
  EXPECT_EQ(live["files_damaged"], end["total"]["files_damaged"]);
  EXPECT_EQ(live["total"], end["total"]);
  ASSERT_EQ(live["channels"].size(), end["channels"].size()) << live.dump(1);
  for (size_t i = 0; i < end["channels"].size(); ++i) {
    json channel = live["channels"][i];
    ASSERT_TRUE(channel["last_file"].is_object()) << channel.dump();
    EXPECT_TRUE(fs::is_regular_file(out() / channel["last_file"]["name"].get<std::string>()));
    channel.erase("last_file");
    EXPECT_EQ(channel, end["channels"][i]);
  }
  EXPECT_EQ(live["recent_files"].size(), 5u);
  EXPECT_TRUE(live["damaged_files"].empty());
  // ISO 8601 UTC, to the second.
  const std::string since = live["link_state_since"];
  EXPECT_EQ(since.size(), 20u) << since;
  EXPECT_EQ(since.back(), 'Z') << since;
  // The sample's frames all came within the last minute.
  EXPECT_GT(live["rates"]["frames_per_second"]["minute"].get<double>(), 0);
  EXPECT_EQ(live["history"]["frames_per_second"].size(), 120u);
}

// A frame lost in the middle of an image file: the status lists the damaged file as the
// summary does.
TEST_F(HttpDecode, DamagedFilesAreListed) {
  Start({"--no-input-after", "100000"});
  std::vector<uint8_t> units = SampleUnits(true, true);
  // Unit 100 of 254 is well inside the images' frames; it is not fill (every tenth is).
  ASSERT_NE(units[100 * kUnit + 1] & 0x3F, 63);
  units.erase(units.begin() + 100 * kUnit, units.begin() + 101 * kUnit);
  Write(units);
  json live;
  ASSERT_TRUE(decoder_->WaitUntil(
      [&] {
        live = Status();
        return live.is_object() && live["frames"] == 253 && !live["damaged_files"].empty();
      },
      kGuard, 100))
      << decoder_->errors();
  CloseWriter();
  // 1, not 3: the damaged segment is left out of its --images picture.
  EXPECT_EQ(decoder_->ExitCode(kGuard), 1) << decoder_->errors();
  const json end = json::parse(lrit_test::ReadText(stats()));
  ASSERT_EQ(end["damaged_files"].size(), 1u) << end.dump(1);
  ASSERT_EQ(live["damaged_files"].size(), 1u) << live.dump(1);
  const json& listed = live["damaged_files"][0];
  EXPECT_EQ(listed["name"], end["damaged_files"][0]["name"]);
  EXPECT_EQ(listed["vc"], end["damaged_files"][0]["vc"]);
  EXPECT_EQ(listed["damage"], end["damaged_files"][0]["description"]);
  EXPECT_EQ(live["files_damaged"], end["total"]["files_damaged"]);
}

// The metrics text, read by Prometheus' own parser, holds the summary's figures.
TEST_F(HttpDecode, MetricsParseAndMatchTheSummary) {
  if (std::system(LRIT_PYTHON3 " -c 'import prometheus_client' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-prometheus-client is not installed";
  Start({"--no-input-after", "100000"});
  Write(SampleUnits(true, true));
  ASSERT_TRUE(WaitForWholeSample(false)) << decoder_->errors();
  const lrit_test::http_answer metrics = lrit_test::HttpGet(port_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.headers.find("text/plain; version=0.0.4"), std::string::npos)
      << metrics.headers;
  CloseWriter();
  ASSERT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
  const fs::path text = dir_ / "metrics.txt";
  std::ofstream(text) << metrics.body;
  lrit_test::process check(LRIT_PYTHON3, {LRIT_CHECK_METRICS, text.string(), stats().string()},
                           dir_, {});
  EXPECT_EQ(check.ExitCode(kGuard), 0) << check.output() << check.errors() << metrics.body;
}

// Headless Chromium loads the dashboard during the run; the DOM it renders shows the
// link's state, the counters and a thumbnail of a decoded image, and a screenshot is left
// in the build tree for a person to look at.
TEST_F(HttpDecode, BrowserShowsTheDashboard) {
  if (access(LRIT_CHROMIUM, X_OK) != 0) GTEST_SKIP() << LRIT_CHROMIUM << " is not installed";
  Start({"--no-input-after", "100000"});
  Write(SampleUnits(true, true));
  ASSERT_TRUE(WaitForWholeSample(true)) << decoder_->errors();
  const std::string dom = Browser({"--dump-dom"})->output();
  EXPECT_EQ(ElementText(dom, "link-state"), "receiving") << dom;
  EXPECT_EQ(ElementText(dom, "frames"), "254") << dom;
  EXPECT_EQ(ElementText(dom, "files-completed"), "5") << dom;
  EXPECT_EQ(ElementText(dom, "files-damaged"), "0") << dom;
  // A thumbnail of each picture the products made, small as a page on a Pi needs it,
  // linking to the picture itself; what the events told is on disk and served.
  const std::string thumb = "class=\"thumb\" src=\"/products/";
  size_t thumbnails = 0;
  for (size_t img = dom.find(thumb); img != std::string::npos; img = dom.find(thumb, img + 1)) {
    ++thumbnails;
    const size_t name = img + thumb.size();
    const std::string file = dom.substr(name, dom.find('"', name) - name);
    EXPECT_NE(file.find(".thumb."), std::string::npos) << file;
    ASSERT_TRUE(fs::is_regular_file(products() / file)) << file;
    const lrit_test::http_answer small = lrit_test::HttpGet(port_, "/products/" + file);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body.size(), fs::file_size(products() / file));
    EXPECT_LT(small.body.size(), 300u * 1024) << file;
    // The link around it leads to the picture, which is no thumbnail.
    const size_t link = dom.rfind("<a href=\"/products/", img);
    ASSERT_NE(link, std::string::npos);
    const size_t target = link + std::string("<a href=\"/products/").size();
    const std::string picture = dom.substr(target, dom.find('"', target) - target);
    EXPECT_EQ(picture.find(".thumb."), std::string::npos) << picture;
    EXPECT_TRUE(fs::is_regular_file(products() / picture)) << picture;
  }
  EXPECT_EQ(thumbnails, 3u) << dom;

  const fs::path shot = fs::path(LRIT_TEST_OUTPUT_DIR) / "dashboard.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  Browser({"--screenshot=" + shot.string(), "--window-size=1100,1250",
            "--hide-scrollbars"});
  const std::vector<uint8_t> png = lrit_test::ReadBytes(shot);
  ASSERT_GT(png.size(), 8u) << shot;
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  RecordProperty("screenshot", shot.string());
  CloseWriter();
  EXPECT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
}

// Soft symbols decoded here: the signal's figures (Es/N0, lock, corrections) in the API,
// the metrics and the dashboard's signal section, drawn in the real browser.
TEST_F(HttpDecode, SoftSymbolsShowTheSignal) {
  if (access(LRIT_CHROMIUM, X_OK) != 0) GTEST_SKIP() << LRIT_CHROMIUM << " is not installed";
  Start({"-f", "soft", "--downlink", "goes-hrit", "--no-input-after", "100000"});
  std::vector<uint8_t> frames;
  const std::vector<uint8_t> units = SampleUnits(true, true);
  for (size_t at = 0; at + kUnit <= units.size(); at += kUnit)
    frames.insert(frames.end(), units.begin() + at, units.begin() + at + 892);
  signalgen::soft_options options = signalgen::OptionsFor(*lrit::coding::FindDownlink("goes-hrit"));
  options.esn0_db = 2;
  const std::vector<int8_t> soft =
      signalgen::SoftSymbols(signalgen::CodedBits(frames, frames.size() / 892, options), options);
  Write(std::vector<uint8_t>(soft.begin(), soft.end()));
  ASSERT_TRUE(WaitForWholeSample(true)) << decoder_->errors();

  const json coding = Status()["coding"];
  ASSERT_TRUE(coding.is_object()) << Status().dump();
  EXPECT_EQ(coding["frames"], 254);
  EXPECT_EQ(coding["locked"], true);
  EXPECT_EQ(coding["line_code"], "nrz-m");
  EXPECT_NEAR(coding["esn0_db"].get<double>(), 2, 0.6);
  EXPECT_GT(coding["viterbi_corrected"].get<uint64_t>(), 0u);
  EXPECT_EQ(coding["history"]["esn0_db"].size(), 120u);
  const lrit_test::http_answer metrics = lrit_test::HttpGet(port_, "/metrics");
  EXPECT_NE(metrics.body.find("\nlrit_rs_frames_total 254\n"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("\nlrit_sync_locked 1.000\n"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("\nlrit_esn0_db "), std::string::npos) << metrics.body;

  const std::string dom = Browser({"--dump-dom"})->output();
  EXPECT_EQ(dom.find("id=\"coding\" hidden"), std::string::npos) << dom;
  EXPECT_EQ(ElementText(dom, "sync"), "locked") << dom;
  const std::string esn0 = ElementText(dom, "esn0");
  EXPECT_NEAR(std::atof(esn0.c_str()), 2, 0.6) << esn0;
  EXPECT_EQ(ElementText(dom, "rs-failed"), "0") << dom;
  // The Es/N0 line has a point in the chart's last bucket at least.
  const size_t line = dom.find("id=\"esn0-line\"");
  ASSERT_NE(line, std::string::npos);
  const size_t points = dom.find("points=\"", line);
  ASSERT_NE(points, std::string::npos);
  EXPECT_NE(dom[points + 8], '"') << dom.substr(line, 200);
  CloseWriter();
  EXPECT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
}

// Samples demodulated here: the sample's frames as GOES-R HRIT IQ (complex int8 at
// 2.4 Msps, 6 dB, 5 kHz off) through the FIFO. The demodulator's figures, its
// constellation and the input's spectrum reach the API and the metrics, and the page draws
// them in the real browser; a screenshot is left in the build tree. On a terminal the
// progress line tells the lock and Es/N0.
TEST_F(HttpDecode, SamplesShowTheDemodulator) {
  if (access(LRIT_CHROMIUM, X_OK) != 0) GTEST_SKIP() << LRIT_CHROMIUM << " is not installed";
  Start({"--downlink", "goes-hrit", "--sample-rate", "2.4e6", "--iq-format", "cs8",
         "--no-input-after", "100000"},
        true, lrit_test::error_stream::terminal);
  // The demodulator searches for the carrier, the loops settle and the channel decoder
  // finds frame sync before frames come out (a few frames' time): fill frames ahead of
  // the sample take that loss, so that every file of the sample completes, and fill
  // frames after it carry its last frame through the decoder's delay while the FIFO stays
  // open. Fill rather than the sample played twice: its files complete once, as the
  // other tests count them.
  const std::vector<uint8_t> fill = SampleUnits(true, false);
  const std::vector<uint8_t> units = SampleUnits(true, true);
  std::vector<uint8_t> frames;
  const auto add = [&](const std::vector<uint8_t>& from, size_t at) {
    frames.insert(frames.end(), from.begin() + at, from.begin() + at + 892);
  };
  constexpr int kFillAhead = 24, kFillAfter = 8;  // 0.42 s and 0.14 s of signal
  for (int i = 0; i < kFillAhead; ++i) add(fill, (i % (fill.size() / kUnit)) * kUnit);
  for (size_t at = 0; at + kUnit <= units.size(); at += kUnit) add(units, at);
  for (int i = 0; i < kFillAfter; ++i) add(fill, (i % (fill.size() / kUnit)) * kUnit);
  const signalgen::soft_options coding =
      signalgen::OptionsFor(*lrit::coding::FindDownlink("goes-hrit"));
  lrit::modulate::modulation m;
  m.sample_rate = 2.4e6;
  m.carrier_hz = 5000;
  m.esn0_db = 6;
  const std::vector<uint8_t> bits = signalgen::CodedBits(frames, frames.size() / 892, coding);
  const std::vector<uint8_t> iq = lrit::modulate::ToFormat(lrit::modulate::Modulate(bits, m),
                                                          lrit::demod::sample_format::cs8, 0.25f);
  // A FIFO is a live source: samples that find the demodulator's ring (2^21 samples) full
  // are dropped, as from an SDR. A block of half that at a time, each once the API tells
  // the demodulator took every sample before it (the program publishes as soon as its
  // input pauses), never overruns it, however slow the machine.
  constexpr size_t kBlock = size_t{1} << 20;  // samples, 2 bytes each in cs8
  for (size_t at = 0; at < iq.size(); at += 2 * kBlock) {
    const uint64_t taken = at / 2;
    ASSERT_TRUE(decoder_->WaitUntil(
        [&] {
          const json s = Status();
          return taken == 0 ||
                 (s.is_object() && s["signal"].is_object() && s["signal"]["samples"] == taken);
        },
        kGuard, 20))
        << decoder_->errors() << Status().dump();
    Write(std::vector<uint8_t>(iq.begin() + static_cast<std::ptrdiff_t>(at),
                               iq.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(iq.size(), at + 2 * kBlock))));
  }
  ASSERT_TRUE(WaitForWholeSample(true, true)) << decoder_->errors();
  // Every sample taken (the last fill frames' too): the figures stand as the summary will
  // give them.
  ASSERT_TRUE(decoder_->WaitUntil(
      [&] {
        const json s = Status();
        return s.is_object() && s["signal"].is_object() && s["signal"]["samples"] == iq.size() / 2;
      },
      kGuard, 20))
      << Status().dump();

  // Drawn at the next update (once a second while the input pauses).
  EXPECT_TRUE(decoder_->WaitUntil(
      [&] { return decoder_->errors().find(", carrier locked, Es/N0 ") != std::string::npos; },
      kGuard))
      << decoder_->errors();

  const json status = Status();
  const json signal = status["signal"];
  ASSERT_TRUE(signal.is_object()) << status.dump();
  EXPECT_EQ(signal["lock"], "locked");
  EXPECT_NEAR(signal["carrier_offset_hz"].get<double>(), 5000, 500);
  EXPECT_NEAR(signal["esn0_db"].get<double>(), 6, 2);
  EXPECT_EQ(signal["sample_rate"], 2.4e6);
  EXPECT_EQ(signal["overruns"], 0);
  EXPECT_GT(signal["samples"].get<uint64_t>(), 0u);
  ASSERT_GT(signal["constellation"].size(), 100u);
  EXPECT_LE(signal["constellation"].size(), 2048u);
  // BPSK at 6 dB: the points gather around +1 and -1 on one axis (whichever the Costas
  // loop settled on), far from the origin.
  double spread_i = 0, spread_q = 0;
  for (const json& p : signal["constellation"]) {
    ASSERT_EQ(p.size(), 2u);
    spread_i += std::abs(p[0].get<double>());
    spread_q += std::abs(p[1].get<double>());
  }
  EXPECT_GT(std::max(spread_i, spread_q) / static_cast<double>(signal["constellation"].size()),
            0.7);
  EXPECT_EQ(signal["spectrum"].size(), 512u);
  EXPECT_EQ(signal["history"]["esn0_db"].size(), 120u);
  EXPECT_EQ(signal["history"]["carrier_offset_hz"].size(), 120u);
  EXPECT_TRUE(signal["history"]["carrier_offset_hz"].back().is_number()) << signal["history"];

  const lrit_test::http_answer metrics = lrit_test::HttpGet(port_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("\nlrit_demod_locked 1.000\n"), std::string::npos) << metrics.body;
  for (const char* name :
       {"lrit_demod_carrier_offset_hz ", "lrit_demod_esn0_db ", "lrit_demod_timing_error ",
        "lrit_demod_clock_offset_ppm ", "lrit_demod_agc_gain_db ", "lrit_demod_samples_total ",
        "lrit_demod_symbols_total ", "lrit_demod_overruns_total 0\n",
        "lrit_demod_device_overflows_total 0\n", "lrit_demod_reopens_total 0\n"})
    EXPECT_NE(metrics.body.find(std::string("\n") + name), std::string::npos) << name;

  const std::string dom = Browser({"--dump-dom"})->output();
  EXPECT_EQ(dom.find("id=\"demod\" hidden"), std::string::npos) << dom;
  EXPECT_EQ(ElementText(dom, "demod-lock"), "locked") << dom;
  EXPECT_NEAR(std::atof(ElementText(dom, "demod-offset").c_str()), 5000, 500) << dom;
  EXPECT_NEAR(std::atof(ElementText(dom, "demod-esn0").c_str()), 6, 2) << dom;
  for (const char* id : {"demod-timing", "demod-clock", "demod-agc"}) {
    const std::string text = ElementText(dom, id);
    EXPECT_TRUE(!text.empty() && text != "?") << id << ": " << text;
  }
  EXPECT_EQ(ElementText(dom, "demod-overruns"), "0") << dom;
  // Every point served is drawn, inside the constellation's group.
  const size_t group = dom.find("id=\"constellation-points\"");
  ASSERT_NE(group, std::string::npos) << dom;
  const std::string drawn = dom.substr(group, dom.find("</g>", group) - group);
  size_t circles = 0;
  for (size_t at = drawn.find("<circle"); at != std::string::npos; at = drawn.find("<circle", at + 1))
    ++circles;
  EXPECT_GT(circles, 100u);
  EXPECT_LE(circles, 2048u);
  // The spectrum: a point a bin, and its axis in kHz from -fs/2 to +fs/2.
  const size_t line = dom.find("id=\"spectrum-line\"");
  ASSERT_NE(line, std::string::npos) << dom;
  const size_t points = dom.find("points=\"", line) + 8;
  const std::string spectrum = dom.substr(points, dom.find('"', points) - points);
  EXPECT_EQ(std::count(spectrum.begin(), spectrum.end(), ','), 512) << spectrum;
  const size_t axis = dom.find("id=\"spectrum-axis\"");
  ASSERT_NE(axis, std::string::npos) << dom;
  const std::string labels = dom.substr(axis, dom.find("</g>", axis) - axis);
  EXPECT_NE(labels.find(">-1200<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">1200<"), std::string::npos) << labels;

  // The hour's Es/N0 and carrier offset have a point in the last bucket at least.
  for (const char* id : {"demod-esn0-line", "demod-offset-line"}) {
    const size_t at = dom.find(std::string("id=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << id;
    const size_t drawn_points = dom.find("points=\"", at);
    ASSERT_NE(drawn_points, std::string::npos) << id;
    EXPECT_NE(dom[drawn_points + 8], '"') << dom.substr(at, 200);
  }

  const fs::path shot = fs::path(LRIT_TEST_OUTPUT_DIR) / "dashboard-signal.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  Browser({"--screenshot=" + shot.string(), "--window-size=1100,1250", "--hide-scrollbars"});
  const std::vector<uint8_t> png = lrit_test::ReadBytes(shot);
  ASSERT_GT(png.size(), 8u) << shot;
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  RecordProperty("screenshot", shot.string());
  CloseWriter();
  EXPECT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
  const json end = json::parse(lrit_test::ReadText(stats()));
  EXPECT_EQ(end["total"]["files_clean"], 5) << end.dump(1);
  // Prometheus' own parser reads the demodulator's families, with the summary's figures.
  const fs::path text = dir_ / "metrics.txt";
  std::ofstream(text) << metrics.body;
  lrit_test::process check(LRIT_PYTHON3, {LRIT_CHECK_METRICS, text.string(), stats().string()},
                           dir_, {});
  EXPECT_EQ(check.ExitCode(kGuard), 0) << check.output() << check.errors() << metrics.body;
}

// Clients that connect and never read their answer (a large file), or never send a
// request, while the recording plays: the run decodes every file and ends as without them.
TEST_F(HttpDecode, ClientsThatNeverReadChangeNothing) {
  fs::create_directories(products());
  // Far more than the socket buffers of a client that reads nothing take.
  std::ofstream(products() / "large.bin", std::ios::binary)
      << std::string(32 << 20, 'x');
  Start({});
  // More than the station serves (4) and lets wait (8) at once: the listening thread
  // takes one itself and the rest wait in the kernel's backlog.
  std::vector<int> clients;
  for (int i = 0; i < 16; ++i) {
    const int fd = lrit_test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (i % 2 == 0) {
      const std::string request = "GET /products/large.bin HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
    }
    clients.push_back(fd);
  }
  Write(SampleUnits(true, true));
  CloseWriter();
  EXPECT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
  const json end = json::parse(lrit_test::ReadText(stats()));
  EXPECT_EQ(end["input"]["frames"], 254);
  EXPECT_EQ(end["total"]["files_completed"], 5);
  EXPECT_EQ(end["total"]["files_clean"], 5);
  for (const int fd : clients) close(fd);
}

// The link's condition as the FIFO brings fill frames only, then data, then nothing:
// each change is a line on standard error and the API's link_state.
TEST_F(HttpDecode, LinkStateFollowsTheInput) {
  Start({"--no-input-after", "1"});
  EXPECT_EQ(Status()["link_state"], "no input");
  Write(SampleUnits(true, false));
  ASSERT_TRUE(decoder_->WaitUntil(
      [&] { return decoder_->errors().find("link: fill only\n") != std::string::npos; }, kGuard))
      << decoder_->errors();
  Write(SampleUnits(false, true));
  ASSERT_TRUE(decoder_->WaitUntil(
      [&] { return decoder_->errors().find("link: receiving\n") != std::string::npos; }, kGuard))
      << decoder_->errors();
  // Nothing more comes: the link has no input a second later.
  ASSERT_TRUE(decoder_->WaitUntil(
      [&] {
        const std::vector<std::string> lines = LinkLines();
        return !lines.empty() && lines.back() == "no input";
      },
      kGuard))
      << decoder_->errors();
  EXPECT_EQ(Status()["link_state"], "no input");
  // In that order (a loaded machine may add a "no input" between them, when the data
  // came more than a second after the fill).
  const std::vector<std::string> lines = LinkLines();
  const auto fill = std::find(lines.begin(), lines.end(), "fill only");
  const auto receiving = std::find(lines.begin(), lines.end(), "receiving");
  EXPECT_LT(fill, receiving) << decoder_->errors();
  EXPECT_NE(receiving, lines.end()) << decoder_->errors();
  CloseWriter();
  EXPECT_EQ(decoder_->ExitCode(kGuard), 0) << decoder_->errors();
}

}  // namespace

namespace {

// The port lrit-capture says its dashboard is on, once it says so; 0 when it never does.
int DashboardPort(lrit_test::process& capture) {
  const std::string told = "dashboard on http://127.0.0.1:";
  if (!capture.WaitUntil([&] { return capture.errors().find(told) != std::string::npos; },
                         kGuard))
    return 0;
  return std::atoi(capture.errors().c_str() + capture.errors().find(told) + told.size());
}

// lrit-capture --http on the simulated receiver replaying the sample: the status tells
// the frames and files of the capture while it runs.
TEST(HttpCapture, StatusTellsTheCapture) {
  const fs::path dir = lrit_test::MakeScratchDir();
  lrit_test::process capture(LRIT_CAPTURE_PATH, {"--http", "0", "--stats", "stats.json"}, dir,
                             {{"LRIT_SIMULATED_RECEIVER", LRIT_SAMPLES_DIR "/sample.units"}});
  const int port = DashboardPort(capture);
  ASSERT_GT(port, 0) << capture.errors();
  json live;
  // The capture reads a unit only while another waits behind it: 253 of the 254.
  ASSERT_TRUE(capture.WaitUntil(
      [&] {
        const lrit_test::http_answer a = lrit_test::HttpGet(port, "/api/status");
        live = json::parse(a.body, nullptr, false);
        return live.is_object() && live["frames"] == 253 && live["files_completed"] == 5;
      },
      kGuard, 100))
      << capture.errors();
  EXPECT_EQ(live["link_state"], "receiving");
  EXPECT_EQ(lrit_test::HttpGet(port, "/products/").status, 404);  // no folder to serve
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(kGuard), 0) << capture.errors();
  const json end = json::parse(lrit_test::ReadText(dir / "stats.json"));
  EXPECT_EQ(live["total"], end["total"]);
  fs::remove_all(dir);
}

// lrit-capture --products --http: the products made while capturing reach the status and
// the metrics from their events, each picture with a thumbnail the page shows, served
// from the products folder the capture made before it listened.
TEST(HttpCapture, ProductsReachTheStatusWithTheirThumbnails) {
  const fs::path dir = lrit_test::MakeScratchDir();
  lrit_test::process capture(LRIT_CAPTURE_PATH, {"--http", "0", "--products", "new/products"},
                             dir, {{"LRIT_SIMULATED_RECEIVER", LRIT_SAMPLES_DIR "/sample.units"}});
  const int port = DashboardPort(capture);
  ASSERT_GT(port, 0) << capture.errors();
  json live;
  ASSERT_TRUE(capture.WaitUntil(
      [&] {
        live = json::parse(lrit_test::HttpGet(port, "/api/status").body, nullptr, false);
        return live.is_object() && live["products"].is_object() &&
               live["products"]["written"] == 5 && live["latest_products"].size() == 5;
      },
      kGuard, 100))
      << capture.errors() << live;
  int thumbnails = 0;
  for (const json& p : live["latest_products"]) {
    if (p["thumbnail_url"].is_null()) {
      EXPECT_NE(p["kind"], "image") << p;
      continue;
    }
    ++thumbnails;
    const lrit_test::http_answer t =
        lrit_test::HttpGet(port, p["thumbnail_url"].get<std::string>());
    EXPECT_EQ(t.status, 200) << p;
    EXPECT_LT(t.body.size(), 300u * 1024) << p;
    EXPECT_EQ(lrit_test::HttpGet(port, p["url"].get<std::string>()).status, 200) << p;
  }
  EXPECT_EQ(thumbnails, 3) << live["latest_products"];
  const std::string metrics = lrit_test::HttpGet(port, "/metrics").body;
  EXPECT_NE(metrics.find("\nlrit_products_written_total 5\n"), std::string::npos) << metrics;
  capture.Type("q");
  EXPECT_EQ(capture.ExitCode(kGuard), 0) << capture.errors();
  fs::remove_all(dir);
}

}  // namespace
