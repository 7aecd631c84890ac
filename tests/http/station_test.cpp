// The station in this process: counters published from one thread and file events from
// another while a client reads the status and the metrics, as the frame walk, file output
// and a browser do in a program (the ThreadSanitizer build looks at this one).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "channel/channel.h"
#include "http/station.h"
#include "tests/http/http_client.h"

namespace {

using nlohmann::json;

TEST(Station, PublishedFiguresReachTheStatusWhileItIsRead) {
  Initialize();
  lrit::station_options options;
  options.address = "127.0.0.1:0";
  std::vector<std::string> told;
  options.message = [&told](const std::string& line) { told.push_back(line); };
  lrit::Result<std::unique_ptr<lrit::Station>> started = lrit::StartStation(options);
  ASSERT_TRUE(started.ok()) << started.why();
  lrit::Station& station = *started.value();
  const std::string url = station.Url();
  const int port = std::stoi(url.substr(url.rfind(':') + 1));

  constexpr uint64_t kLast = 2000;
  // The frame walk: counters grow, and are published after each step.
  std::thread walk([&] {
    for (uint64_t i = 1; i <= kLast; ++i) {
      vc_stats[2].frames = i;
      vc_stats[FILL_VCID].frames = i / 2;
      vc_stats[2].files_completed = i / 100;
      lrit::input_figures input;
      input.frames = i + i / 2;
      station.Publish(input);
    }
  });
  // File output: one event per file.
  std::thread files([&] {
    for (int i = 0; i < 20; ++i) {
      lrit::file_event done;
      done.kind = lrit::file_event_kind::done;
      done.vc = 2;
      done.name = "IMG_" + std::to_string(i) + ".lrit";
      station.OnFileEvent(done);
    }
  });
  // The browser: reads until it sees the last figures; each answer whole and consistent.
  uint64_t seen = 0;
  int answers = 0;
  while (seen < kLast + kLast / 2) {
    // Failures end the loop, not the test, so that the threads are joined.
    const lrit_test::http_answer a = lrit_test::HttpGet(port, "/api/status");
    const json s = json::parse(a.body, nullptr, false);
    if (a.status != 200 || !s.is_object() || !s["frames"].is_number()) {
      ADD_FAILURE() << a.status << " " << a.body;
      break;
    }
    const uint64_t frames = s["frames"];
    EXPECT_GE(frames, seen);
    seen = frames;
    ++answers;
    if (lrit_test::HttpGet(port, "/metrics").status != 200) {
      ADD_FAILURE() << "no metrics";
      break;
    }
  }
  walk.join();
  files.join();
  const json s = json::parse(lrit_test::HttpGet(port, "/api/status").body);
  EXPECT_EQ(s["fill_frames"], kLast / 2);
  EXPECT_EQ(s["files_completed"], kLast / 100);
  ASSERT_EQ(s["channels"].size(), 1u);
  EXPECT_EQ(s["channels"][0]["last_file"]["name"], "IMG_19.lrit");
  EXPECT_EQ(s["recent_files"][0]["name"], "IMG_19.lrit");  // newest first
  EXPECT_EQ(s["link_state"], "receiving");
  started.value().reset();  // the ticker is joined: `told` is read alone
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "link: receiving");
  RecordProperty("answers", answers);
  Initialize();
}

}  // namespace

namespace {

std::unique_ptr<lrit::Station> Listening(const std::string& address) {
  lrit::station_options options;
  options.address = address;
  lrit::Result<std::unique_ptr<lrit::Station>> started = lrit::StartStation(options);
  EXPECT_TRUE(started.ok()) << started.why();
  return started.ok() ? std::move(started.value()) : nullptr;
}

int PortOf(const lrit::Station& station) {
  const std::string url = station.Url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// A port another station listens on is refused with the reason, as a second program on it
// must be: sharing it would split the answers between the two.
TEST(Station, APortInUseIsRefused) {
  const std::unique_ptr<lrit::Station> first = Listening("127.0.0.1:0");
  ASSERT_NE(first, nullptr);
  const std::string port = std::to_string(PortOf(*first));
  lrit::station_options options;
  options.address = "127.0.0.1:" + port;
  const lrit::Result<std::unique_ptr<lrit::Station>> second = lrit::StartStation(options);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.why().find("port " + port + ": address in use"), std::string::npos)
      << second.why();
  // The first still answers alone.
  EXPECT_EQ(lrit_test::HttpGet(PortOf(*first), "/api/status").status, 200);
}

lrit::product_event Picture(const std::string& channel, const std::string& stamp) {
  lrit::product_event e;
  e.satellite = "goes16";
  e.region = "fd";
  e.channel = channel;
  e.kind = "image";
  e.path = "goes16/fd/" + channel + "/GOES16_FD_" + stamp + ".png";
  e.thumbnail = "goes16/fd/" + channel + "/GOES16_FD_" + stamp + ".thumb.jpg";
  e.time_ms = 1551466831000;
  return e;
}

// The latest products come from the products' events: the newest picture of each channel,
// each text of its own, a bounded list, and the products' counters beside them in the
// status and the metrics.
TEST(Station, LatestProductsAndTheirCountersComeFromTheEvents) {
  Initialize();
  const std::unique_ptr<lrit::Station> station = Listening("127.0.0.1:0");
  ASSERT_NE(station, nullptr);
  station->OnProductEvent(Picture("ch13", "1900"));
  station->OnProductEvent(Picture("ch14", "1900"));
  station->OnProductEvent(Picture("ch13", "1910"));  // takes ch13's place
  lrit::product_event text;
  text.kind = "text";
  text.path = "goes16/fd/text/ADMIN.txt";
  station->OnProductEvent(text);
  lrit::input_figures input;
  input.products = lrit::product_figures{4, 1, 1, 2, 0, 3, 5};
  station->Publish(input);

  const json s = json::parse(lrit_test::HttpGet(PortOf(*station), "/api/status").body);
  const json& latest = s["latest_products"];
  ASSERT_EQ(latest.size(), 3u) << latest;
  EXPECT_EQ(latest[0]["name"], "goes16/fd/text/ADMIN.txt");  // newest first
  EXPECT_EQ(latest[0]["thumbnail_url"], nullptr);
  EXPECT_EQ(latest[1]["name"], "goes16/fd/ch13/GOES16_FD_1910.png");
  EXPECT_EQ(latest[1]["thumbnail_url"], "/products/goes16/fd/ch13/GOES16_FD_1910.thumb.jpg");
  EXPECT_EQ(latest[1]["product_time"], "2019-03-01T19:00:31Z");
  EXPECT_EQ(latest[2]["name"], "goes16/fd/ch14/GOES16_FD_1900.png");
  EXPECT_EQ(s["products"]["written"], 4);
  EXPECT_EQ(s["products"]["skipped"], 3);
  EXPECT_EQ(s["products"]["left_out"], 5);

  const std::string metrics = lrit_test::HttpGet(PortOf(*station), "/metrics").body;
  EXPECT_NE(metrics.find("\nlrit_products_written_total 4\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nlrit_products_filtered_total 2\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nlrit_products_left_out_total 5\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nlrit_latest_product_age_seconds "), std::string::npos) << metrics;

  // However many channels come, the list stays short.
  for (int i = 0; i < 200; ++i) station->OnProductEvent(Picture("c" + std::to_string(i), "1900"));
  const json after = json::parse(lrit_test::HttpGet(PortOf(*station), "/api/status").body);
  EXPECT_LE(after["latest_products"].size(), 24u);
  EXPECT_EQ(after["latest_products"][0]["channel"], "c199");
}

}  // namespace

namespace {

// The demodulator's figures as a run publishes them: the status serves the latest 2048
// symbols of a longer constellation, rounded, and the spectrum; Es/N0 is null in the
// status and absent from the metrics until there is a reading, then there.
TEST(Station, TheDemodulatorsFiguresAreServed) {
  lrit::station_options options;
  options.address = "127.0.0.1:0";
  lrit::Result<std::unique_ptr<lrit::Station>> started = lrit::StartStation(options);
  ASSERT_TRUE(started.ok()) << started.why();
  lrit::Station& station = *started.value();
  const std::string url = station.Url();
  const int port = std::stoi(url.substr(url.rfind(':') + 1));

  lrit::input_figures input;
  lrit::signal_figures g;
  g.lock = "searching";
  g.esn0_db = -std::numeric_limits<double>::infinity();
  g.sample_rate = 2.4e6;
  g.overruns = 7;
  for (int i = 0; i < 3000; ++i) g.constellation.push_back({i * 1e-4f + 0.00012f, -0.5f});
  g.constellation.back()[1] = NAN;
  for (int i = 0; i < 512; ++i) g.spectrum.push_back(-40.04f + static_cast<float>(i) * 0.01f);
  input.signal = g;
  station.Publish(input);
  json s = json::parse(lrit_test::HttpGet(port, "/api/status").body);
  const json& signal = s["signal"];
  ASSERT_TRUE(signal.is_object()) << s.dump();
  EXPECT_EQ(signal["lock"], "searching");
  EXPECT_TRUE(signal["esn0_db"].is_null());
  EXPECT_EQ(signal["overruns"], 7);
  EXPECT_EQ(signal["sample_rate"], 2.4e6);
  ASSERT_EQ(signal["constellation"].size(), 2048u);
  // The latest: symbol 952 of 3000 first, three decimals.
  EXPECT_EQ(signal["constellation"][0], json::parse("[0.095, -0.5]"));
  EXPECT_TRUE(signal["constellation"][2047][1].is_null());
  ASSERT_EQ(signal["spectrum"].size(), 512u);
  EXPECT_EQ(signal["spectrum"][0], -40.0);
  EXPECT_EQ(signal["spectrum"][511], -34.9);
  EXPECT_EQ(signal["history"]["esn0_db"].size(), 120u);
  EXPECT_TRUE(signal["history"]["carrier_offset_hz"].back().is_null());  // no search yet
  std::string metrics = lrit_test::HttpGet(port, "/metrics").body;
  EXPECT_NE(metrics.find("\nlrit_demod_locked 0.000\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nlrit_demod_overruns_total 7\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("lrit_demod_esn0_db"), std::string::npos) << metrics;

  g.lock = "locked";
  g.esn0_db = 7.25;
  g.carrier_offset_hz = -4321;
  g.acquisitions = 1;
  input.signal = g;
  station.Publish(input);
  s = json::parse(lrit_test::HttpGet(port, "/api/status").body);
  EXPECT_EQ(s["signal"]["esn0_db"], 7.25);
  EXPECT_EQ(s["signal"]["history"]["carrier_offset_hz"].back(), -4321);
  metrics = lrit_test::HttpGet(port, "/metrics").body;
  EXPECT_NE(metrics.find("\nlrit_demod_locked 1.000\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nlrit_demod_esn0_db 7.250\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nlrit_demod_carrier_offset_hz -4321.000\n"), std::string::npos)
      << metrics;

  // Without samples there is no signal.
  station.Publish(lrit::input_figures{});
  EXPECT_TRUE(json::parse(lrit_test::HttpGet(port, "/api/status").body)["signal"].is_null());
  EXPECT_EQ(lrit_test::HttpGet(port, "/metrics").body.find("lrit_demod_"), std::string::npos);
}

}  // namespace
