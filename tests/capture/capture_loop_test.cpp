// The capture loop, start-up order and shutdown against a scripted device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "capture/capture.h"
#include "channel/channel.h"
#include "demux/frame.h"
#include "receiver/usb.h"
#include "tests/support/fake_device.h"

namespace {

using namespace lrit;

// One scripted run of the capture loop: what the device holds and when the key is pressed, then
// the exact calls expected. A pass tests the key, queries the count and reads only if enough is
// waiting.
struct loop_case {
  const char* name;
  uint32_t queued;      // input: bytes waiting when the loop starts
  // A value of -1 matches no poll, so nothing arrives during the loop.
  int arrive_at_poll;   // input: at this poll (0-based)...
  uint32_t arriving;    // input: ...this many more bytes arrive
  int key_at_poll;      // input: the key press is seen at this poll
  uint32_t read_limit;  // input: most bytes one FT_Read hands back
  const char* calls;    // expected: queries (Q, with the count) and reads (R, with the bytes)
  uint64_t decoded;     // expected: frames handed to the per-frame step
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure
// message, not the raw bytes of the struct.
void PrintTo(const loop_case& c, std::ostream* os) { *os << c.name; }

// A read needs more than 1024 bytes waiting. From 2100, the first read leaves 1076, which allows
// another; that leaves 52, which does not. With reads limited to 1000, 2100 falls to 1100 and a
// second read follows, but neither fills a frame, so the decoded count stays 0.
const loop_case kLoopCases[] = {
    {"Exactly1024IsNotRead", 1024, -1, 0, 3, UINT32_MAX, "Q1024 Q1024 Q1024", 0},
    {"The1025thByteBringsTheRead", 1024, 2, 1, 4, UINT32_MAX,
     "Q1024 Q1024 Q1025 R1024 Q1", 1},
    {"TwoFramesBackToBackFrom2100", 2100, -1, 0, 3, UINT32_MAX,
     "Q2100 R1024 Q1076 R1024 Q52", 2},
    {"KeyBeforeAnyPollReadsNothing", 3000, -1, 0, 0, UINT32_MAX, "", 0},
    {"KeyBetweenFramesLeavesTheRestQueued", 5000, -1, 0, 1, UINT32_MAX, "Q5000 R1024", 1},
    {"ShortReadIsNotDecoded", 2100, -1, 0, 2, 1000, "Q2100 R1000 Q1100 R1000", 0},
};

class CaptureLoop : public testing::TestWithParam<loop_case> {};

TEST_P(CaptureLoop, ReadsOnlyAboveOneFrameAndStopsBetweenFrames) {
  const loop_case& c = GetParam();
  fake_device device;
  device.fill = FillFrame();
  device.read_limit = c.read_limit;
  // New bytes arrive inside the key test, so the query of the same pass already counts them: with
  // one byte arriving at poll 2, that pass sees 1025. The key stays pressed from its poll onwards.
  device.on_kbhit = [&c](fake_device& d, int poll) {
    if (poll == c.arrive_at_poll) d.Receive(c.arriving);
    return poll >= c.key_at_poll;
  };
  fake_device_scope scope(device);
  // The loop is called without the opening step, so the handle is set by hand.
  ftHandle = &device;
  device.Receive(c.queued);
  Initialize();

  CaptureFrames();

  EXPECT_EQ(device.Transcript(), c.calls);
  EXPECT_EQ(vc_stats[FILL_VCID].frames, c.decoded);
  EXPECT_EQ(device.kbhit_calls, c.key_at_poll + 1) << "one key test per pass, and none after";
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureLoop, testing::ValuesIn(kLoopCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CaptureLoop, EachFrameReadIsTheNextThousandAndTwentyFourBytes) {
  fake_device device;
  // The three frames hold separate value ranges, 0 to 12, 13 to 25 and 26 to 38, so a repeated or
  // skipped frame shows up.
  for (int i = 0; i < 3 * 1024; ++i) device.fill.push_back(static_cast<uint8_t>(i * 13 / 1024));
  device.on_kbhit = [](fake_device&, int poll) { return poll == 2; };
  fake_device_scope scope(device);
  ftHandle = &device;
  device.Receive(3 * 1024);
  Initialize();

  CaptureFrames();
  EXPECT_EQ(device.Transcript(), "Q3072 R1024 Q2048 R1024");
  // Two reads were made, so the buffer must hold the second frame, starting at stream byte 1024
  // with the value 13.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(bytes[i], (1024 + i) * 13 / 1024) << "byte " << i;
}

TEST(RunCapture, StartsUpCapturesUntilAKeyAndShutsDown) {
  fake_device device;
  device.fill = FillFrame();
  device.arrivals = {{'2', 0, 3 * 1024}};
  // Polls 0 to 3 each make a pass: two read a frame and two find exactly 1024 bytes, which stay
  // queued. Hence two frames from 3072 bytes.
  device.on_kbhit = [](fake_device&, int poll) { return poll == 4; };
  fake_device_scope scope(device);

  testing::internal::CaptureStdout();
  EXPECT_EQ(RunCapture(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tThere is 1 device attached\n\tSerial Number of device 0: FT4711\n"
            "\tDescription of device 0: LRIT Receiver\n\tDevice 0 opened.\n");
  // The first Q3072 belongs to the start-up sequence; the capture loop begins at the second.
  EXPECT_EQ(device.Transcript(),
            "LIST80000000 LIST40000001@0 LIST40000002@0 OPEN(LRIT Receiver,2) "
            "W0 S100 RESET PURGE3 W2 S500 Q3072 W1 S100 RESET PURGE3 W2 "
            "Q3072 R1024 Q2048 R1024 Q1024 Q1024 CLOSE");
  EXPECT_EQ(vc_stats[FILL_VCID].frames, 2u);
}

TEST(RunCapture, FailedSyncEndsAfterOneCharacterWithoutPolling) {
  fake_device device;
  // Any poll would end the loop at once, so a wrong turn into capturing fails on the call count
  // below and does not hang.
  device.on_kbhit = [](fake_device&, int) { return true; };
  fake_device_scope scope(device);
  std::strcpy(vcid[7].filename, "left over");

  testing::internal::CaptureStdout();
  EXPECT_EQ(RunCapture(), CAPTURE_SYNC_FAILED);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("\tDevice 0 opened.\nFailed to sync, press any key to exit.\n"),
            std::string::npos)
      << output;
  const std::string calls = device.Transcript();
  // Ending on GETCHAR also shows that no CLOSE follows on this path.
  EXPECT_EQ(calls.substr(calls.size() - std::strlen("Q0 GETCHAR")), "Q0 GETCHAR");
  EXPECT_EQ(device.kbhit_calls, 0);
  EXPECT_EQ(vcid[7].filename[0], '\0') << "Initialize ran first";
}

// Shutdown closes the device and every channel's file in progress, so what the streams still
// buffer reaches the disk; a channel whose file could not be opened is passed over.
TEST(Shutdown, ClosesTheDeviceAndEveryOpenFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                        ("lrit-capture-shutdown-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  fake_device device;
  fake_device_scope scope(device);
  ftHandle = &device;
  // No open call is made here, so the fake is marked open by hand for the later check to mean
  // something.
  device.open = true;
  Initialize();
  const int channels[] = {0, 30, 62};
  for (int vc : channels) {
    const std::string name = "vc" + std::to_string(vc) + ".lrit";
    std::strcpy(vcid[vc].filename, name.c_str());
    vcid[vc].file = std::fopen((dir / name).c_str(), "wb");
    ASSERT_NE(vcid[vc].file, nullptr);
    std::fprintf(vcid[vc].file, "partial file of channel %d", vc);  // still buffered
  }
  // A name without a stream: the name alone must not lead to fclose, which is undefined on a null
  // pointer.
  std::strcpy(vcid[10].filename, "could not be created.lrit");
  vcid[10].file = nullptr;

  Shutdown();

  EXPECT_EQ(device.Transcript(), "CLOSE");
  EXPECT_FALSE(device.open);
  // The files are read while the process still runs, so the text must already have left the stream
  // buffers; a flush at exit would come too late.
  for (int vc : channels) {
    std::ifstream in(dir / ("vc" + std::to_string(vc) + ".lrit"));
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "partial file of channel " + std::to_string(vc));
    EXPECT_EQ(vcid[vc].filename[0], '\0');
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
