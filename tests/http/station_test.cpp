// The station in this process: counters published from one thread and file events from
// another while a client reads the status and the metrics, as the frame walk, file output
// and a browser do in a program (the ThreadSanitizer build looks at this one).
#include <gtest/gtest.h>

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
