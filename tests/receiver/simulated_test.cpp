// The simulated receiver: commands, the bounded queue, pacing on a fake clock, looping, the
// end of a recording, and the backend as the program meets it through the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "receiver/byte_queue.h"
#include "receiver/console.h"
#include "receiver/receiver.h"
#include "receiver/usb.h"
#include "receiver/usb_backend.h"
#include "receiver/usb_simulated.h"

namespace {

using namespace lrit;

// Tests the simulated receiver first as an object, over a recording held in memory and a clock
// moved by hand, then through OpenUSB, Sync and the FT_ calls, with the environment choosing the
// recording and settings. Recording numbers its units so that ReadUnits can show which ones
// arrived and in what order. The clock is one shared variable that Receiver sets back to zero, so
// a test sets its time after building the receiver. ByteQueue, a bounded byte buffer, is tested
// alone.
uint64_t fake_now_us = 0;
uint64_t FakeClock() { return fake_now_us; }

// Units numbered in their first two bytes, the rest a pattern of the number.
std::string Recording(uint32_t units, uint32_t extra_bytes = 0) {
  std::string bytes;
  for (uint32_t u = 0; u < units; ++u) {
    std::string unit(SIMULATED_UNIT_SIZE, static_cast<char>(u * 7 + 1));
    // The number is stored high byte first, as ReadUnits puts it back together: unit 258 begins
    // with 1, 2.
    unit[0] = static_cast<char>(u >> 8);
    unit[1] = static_cast<char>(u & 0xFF);
    bytes += unit;
  }
  return bytes + std::string(extra_bytes, '\x5A');
}

// Building a second receiver also rewinds the clock for the first, so the first must be finished
// with by then if it is paced.
SimulatedReceiver Receiver(const std::string& recording, simulation_options options = {}) {
  fake_now_us = 0;
  return SimulatedReceiver(std::make_unique<std::istringstream>(recording), options, FakeClock);
}

// Reads whole units while any are queued; returns their numbers.
std::vector<int> ReadUnits(SimulatedReceiver& receiver, int most) {
  std::vector<int> numbers;
  uint8_t unit[SIMULATED_UNIT_SIZE];
  // The limit ends the loop for a looping recording, which never runs dry. Less than a whole unit
  // stays in the queue unread.
  while (static_cast<int>(numbers.size()) < most && receiver.Queued() >= SIMULATED_UNIT_SIZE) {
    EXPECT_EQ(receiver.Read(unit, SIMULATED_UNIT_SIZE), SIMULATED_UNIT_SIZE);
    numbers.push_back(unit[0] << 8 | unit[1]);
  }
  return numbers;
}

struct command_case {
  const char* name;
  uint8_t stream_command;  // input: LRIT_SIMULATED_RECEIVER_COMMAND
  const char* commands;    // input: bytes written, in order
  uint32_t queued;         // expected: bytes waiting afterwards
};
void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }


// In the cases "20" and "21" the stream is started and stopped with no look at the queue in
// between, so nothing has been delivered. "2x9" shows that an unknown byte neither stops nor
// restarts the stream.
const command_case kCommandCases[] = {
    {"NothingSent", '2', "", 0},
    {"TwoStreams", '2', "2", 3 * 1024},
    {"ThreeIgnored", '2', "3", 0},
    {"SwappedThreeStreams", '3', "3", 3 * 1024},
    {"SwappedTwoIgnored", '3', "2", 0},
    {"ZeroStopsBeforeDelivery", '2', "20", 0},
    {"OneStopsBeforeDelivery", '2', "21", 0},
    {"OtherBytesChangeNothing", '2', "2x9", 3 * 1024},
};

class SimulatedCommands : public testing::TestWithParam<command_case> {};

TEST_P(SimulatedCommands, StreamOnlyOnTheStreamCommand) {
  const command_case& c = GetParam();
  simulation_options options;
  options.stream_command = c.stream_command;
  SimulatedReceiver receiver = Receiver(Recording(3), options);
  for (const char* p = c.commands; *p != '\0'; ++p) receiver.Command(static_cast<uint8_t>(*p));
  EXPECT_EQ(receiver.Queued(), c.queued);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedCommands, testing::ValuesIn(kCommandCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SimulatedReceiver, QueueIsBoundedAndTheRecordingArrivesInOrderThenStops) {
  SimulatedReceiver receiver = Receiver(Recording(100));
  receiver.Command('2');
  // With no rate set, the stream is held back only by the room in the queue, so it fills to the
  // limit at once.
  EXPECT_EQ(receiver.Queued(), SIMULATED_QUEUE_UNITS * SIMULATED_UNIT_SIZE);
  // Asking for 1000 units, more than there are, makes the loop run until the queue is empty.
  // Getting all 100 shows that reading makes room for the rest.
  const std::vector<int> units = ReadUnits(receiver, 1000);
  ASSERT_EQ(units.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(units[i], i);
  EXPECT_TRUE(receiver.finished());
  EXPECT_EQ(receiver.Queued(), 0u);
}

TEST(SimulatedReceiver, StopKeepsWhatIsQueuedAndTheStreamCommandStartsOverAtUnitZero) {
  SimulatedReceiver receiver = Receiver(Recording(100));
  receiver.Command('2');
  EXPECT_EQ(ReadUnits(receiver, 10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  receiver.Command('1');
  const uint32_t left = receiver.Queued();
  uint8_t unit[SIMULATED_UNIT_SIZE];
  receiver.Read(unit, SIMULATED_UNIT_SIZE);
  // While streaming, a read would be followed by a refill. A fall of exactly one unit shows that
  // the stop holds.
  EXPECT_EQ(receiver.Queued(), left - SIMULATED_UNIT_SIZE) << "stopped: nothing more arrives";

  // The queue must be emptied first, or the units left from before the stop would be read ahead of
  // the new unit 0.
  receiver.EmptyQueue();
  EXPECT_EQ(receiver.Queued(), 0u);
  receiver.Command('2');
  EXPECT_EQ(ReadUnits(receiver, 2), (std::vector<int>{0, 1}));
}

TEST(SimulatedReceiver, LoopingRepeatsTheRecordingEndlessly) {
  simulation_options options;
  options.loop = true;
  SimulatedReceiver receiver = Receiver(Recording(3), options);
  receiver.Command('2');
  EXPECT_EQ(ReadUnits(receiver, 8), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}));
  EXPECT_FALSE(receiver.finished());
}

TEST(SimulatedReceiver, PartialLastUnitAndEmptyRecordingsSendOnlyWholeUnits) {
  SimulatedReceiver partial = Receiver(Recording(2, 512));
  EXPECT_EQ(partial.unit_count(), 2u);
  EXPECT_EQ(partial.trailing_bytes(), 512u);
  partial.Command('2');
  EXPECT_EQ(partial.Queued(), 2u * 1024);

  simulation_options options;
  // Looping over a recording without a single whole unit has nothing to repeat, and the call must
  // still return.
  options.loop = true;
  SimulatedReceiver empty = Receiver("", options);
  empty.Command('2');
  EXPECT_EQ(empty.Queued(), 0u);
}

TEST(SimulatedReceiver, RatePacesDeliveryByTheByteAndCatchesUpAfterAFullQueue) {
  simulation_options options;
  options.rate = 8192;  // 1024 bytes per second
  SimulatedReceiver receiver = Receiver(Recording(200), options);
  // The clock is moved on before the command to show that pacing counts from the command: at 5 s
  // nothing is due yet, half a second later 512 bytes are.
  fake_now_us = 5'000'000;
  receiver.Command('2');
  EXPECT_EQ(receiver.Queued(), 0u);
  fake_now_us += 500'000;
  EXPECT_EQ(receiver.Queued(), 512u);
  fake_now_us += 1'500'000;
  EXPECT_EQ(receiver.Queued(), 2048u);
  EXPECT_EQ(ReadUnits(receiver, 10), (std::vector<int>{0, 1}));

  fake_now_us += 100'000'000;  // 100 s: more than the queue holds
  EXPECT_EQ(receiver.Queued(), SIMULATED_QUEUE_UNITS * SIMULATED_UNIT_SIZE);
  const std::vector<int> units = ReadUnits(receiver, 1000);
  // By now 102 s have passed since the command, so 102 units are due. Units 0 and 1 were read
  // earlier, which leaves 2 to 101. The recording has 200, so its end does not cut this short.
  ASSERT_EQ(units.size(), 100u) << "what the full queue held back arrives once there is room";
  EXPECT_EQ(units.front(), 2);
  EXPECT_EQ(units.back(), 101);
}

// The wait for data sleeps exactly until the bytes asked for are due, and not at all when no
// command has started the stream or the recording has all been delivered.
TEST(SimulatedReceiver, TimeUntilDataIsWhenThePacedStreamProducesIt) {
  simulation_options options;
  options.rate = 8192;  // 1024 bytes per second
  SimulatedReceiver receiver = Receiver(Recording(3), options);
  EXPECT_EQ(receiver.MicrosUntil(0), UINT64_MAX) << "not streaming";
  fake_now_us = 5'000'000;
  receiver.Command('2');
  // The argument is a level to be exceeded, not reached: the wait is for byte 1025. 1025 / 1024 s
  // is 1000976.56 microseconds, rounded up to 1000977, since one microsecond less still gives 1024
  // bytes.
  const uint64_t wait = receiver.MicrosUntil(1024);
  EXPECT_EQ(wait, 1'000'977u) << "1025 bytes at 1024 per second";
  fake_now_us += wait - 1;
  EXPECT_EQ(receiver.Queued(), 1024u);
  EXPECT_EQ(receiver.MicrosUntil(1024), 1u);
  fake_now_us += 1;
  EXPECT_EQ(receiver.MicrosUntil(1024), 0u);
  EXPECT_EQ(receiver.Queued(), 1025u);

  fake_now_us += 10'000'000;
  EXPECT_EQ(ReadUnits(receiver, 10), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(receiver.MicrosUntil(0), UINT64_MAX) << "the recording has ended";

  SimulatedReceiver unpaced = Receiver(Recording(2));
  unpaced.Command('2');
  EXPECT_EQ(unpaced.MicrosUntil(1024), 0u);
  // Both units make 2048 bytes, so the queue can never hold more than that, and the wait has no
  // end.
  EXPECT_EQ(unpaced.MicrosUntil(2048), UINT64_MAX) << "all of it is queued already";
}

TEST(ByteQueue, WrapsAroundAndRefusesWhatDoesNotFit) {
  ByteQueue queue(8);
  const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t out[10] = {};
  EXPECT_EQ(queue.Push(in, 6), 6u);
  EXPECT_EQ(queue.Pop(out, 4), 4u);
  // After six in and four out, 5 and 6 remain. These four make six bytes, and run past the end of
  // the eight-byte storage to its start.
  EXPECT_EQ(queue.Push(in + 6, 4), 4u);  // wraps
  EXPECT_EQ(queue.Push(in, 10), 2u);     // only room for two
  EXPECT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue.Pop(out, 10), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 1, 2}));
  EXPECT_EQ(queue.Pop(out, 1), 0u);
}

// The backend as lrit-capture meets it: selected and configured by the environment.
class SimulatedBackend : public testing::Test {
 protected:
  // The process number in the file name keeps test processes running side by side from sharing a
  // recording. The variables are set before OpenUSB, and no backend is left installed, so the
  // environment decides which one is used.
  void SetUp() override {
    path_ = std::filesystem::path(testing::TempDir()) /
            ("lrit-simulated-backend-" + std::to_string(getpid()) + ".units");
    std::ofstream(path_, std::ios::binary) << Recording(5);
    setenv("LRIT_SIMULATED_RECEIVER", path_.c_str(), 1);
    UseUsbBackend(nullptr);
    console::Use(&kNoPause);
    ftHandle = nullptr;
    BytesRecQueue = 0;
  }
  // The handle is closed while its backend is still in place. The variables, the backend and the
  // console functions are global to the process and would otherwise carry over into the next test.
  void TearDown() override {
    if (ftHandle != nullptr) FT_Close(ftHandle);
    ftHandle = nullptr;
    unsetenv("LRIT_SIMULATED_RECEIVER");
    unsetenv("LRIT_SIMULATED_RECEIVER_RATE");
    unsetenv("LRIT_SIMULATED_RECEIVER_COMMAND");
    UseUsbBackend(nullptr);
    console::Use(nullptr);
    std::filesystem::remove(path_);
  }

  static bool NoKey() { return false; }
  static int AnyKey() { return 'x'; }
  static void NoPause(uint32_t) {}
  // Sync's pauses return at once with these functions, and a failed Sync gets its key without
  // blocking. The object is static because console::Use is given its address.
  static inline const console::ops kNoPause = {NoKey, AnyKey, NoPause};
  std::filesystem::path path_;
};

TEST_F(SimulatedBackend, ListsOneDeviceSynchronisesAndStreamsFromTheFirstUnit) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenUSB(), 1);
  EXPECT_EQ(Sync(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tThere is 1 device attached\n\tSerial Number of device 0: LRITSIM1\n"
            "\tDescription of device 0: LRIT simulated receiver\n\tDevice 0 opened.\n");
  EXPECT_STREQ(ActiveUsbBackend().name, "simulated receiver");

  EXPECT_EQ(FT_GetQueueStatus(ftHandle, &BytesRecQueue), FT_OK);
  EXPECT_EQ(BytesRecQueue, 5u * 1024);
  uint8_t unit[1024];
  uint32_t got = 0;
  EXPECT_EQ(FT_Read(ftHandle, unit, sizeof unit, &got), FT_OK);
  EXPECT_EQ(got, 1024u);
  // The second byte holds the low part of the unit number. Zero shows that Sync purged what its
  // probe brought in and started the recording again.
  EXPECT_EQ(unit[1], 0);
  EXPECT_EQ(FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  EXPECT_EQ(FT_GetQueueStatus(ftHandle, &BytesRecQueue), FT_OK);
  EXPECT_EQ(BytesRecQueue, 0u) << "purge empties the queue and the rest is not sent again";
}

TEST_F(SimulatedBackend, CommandThreeSwapsTheStreamCommand) {
  // Must be set before OpenUSB. Sync then gets no data from '2' and succeeds on '3'.
  setenv("LRIT_SIMULATED_RECEIVER_COMMAND", "3", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenUSB(), 1);
  EXPECT_EQ(Sync(), 1);
  testing::internal::GetCapturedStdout();
  uint32_t written = 0;
  uint8_t command = '2';
  FT_Write(ftHandle, &command, 1, &written);
  EXPECT_EQ(FT_GetQueueStatus(ftHandle, &BytesRecQueue), FT_OK);
  EXPECT_EQ(BytesRecQueue, 5u * 1024) << "'2' does nothing: the stream started by '3' goes on";
}

// Read as the capture loop reads it (a unit only while another waits behind it), the
// recording leaves its last unit queued. The end is announced once, and says why the
// capture counts a frame fewer than the recording has units.
TEST_F(SimulatedBackend, TheEndSaysWhyTheCaptureCountsAFrameFewer) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(OpenUSB(), 1);
  ASSERT_EQ(Sync(), 1);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStderr();
  uint8_t unit[1024];
  int read = 0;
  for (;;) {
    ASSERT_EQ(FT_GetQueueStatus(ftHandle, &BytesRecQueue), FT_OK);
    // With five units queued, four are read. At exactly 1024 bytes no other unit waits behind, so
    // the loop stops with the last one still queued.
    if (BytesRecQueue <= sizeof unit) break;
    uint32_t got = 0;
    ASSERT_EQ(FT_Read(ftHandle, unit, sizeof unit, &got), FT_OK);
    ASSERT_EQ(got, sizeof unit);
    ++read;
  }
  // One more status call after the end, to show that the message is not printed a second time.
  ASSERT_EQ(FT_GetQueueStatus(ftHandle, &BytesRecQueue), FT_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read, 4);
  EXPECT_EQ(err,
            "The capture reads a unit only while another waits behind it, so the last stays "
            "queued and it counts one frame fewer. Simulated receiver: all 5 units of the "
            "recording delivered.\n");
}

struct bad_environment {
  const char* variable;  // input
  const char* value;     // input
};

TEST_F(SimulatedBackend, BadSettingsOrAMissingRecordingFailTheOpen) {
  const bad_environment cases[] = {
      {"LRIT_SIMULATED_RECEIVER_RATE", "fast"},
      {"LRIT_SIMULATED_RECEIVER_RATE", "0"},
      {"LRIT_SIMULATED_RECEIVER_RATE", "-5"},
      {"LRIT_SIMULATED_RECEIVER_COMMAND", "4"},
      {"LRIT_SIMULATED_RECEIVER", "/nonexistent/recording.units"},
  };
  for (const bad_environment& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    setenv(c.variable, c.value, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenUSB(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // OpenUSB prints this after listing the device, so a bad setting or recording shows up at the
    // open, not in the listing.
    EXPECT_NE(out.find("\tFailed to open device 0.\n"), std::string::npos);
    EXPECT_NE(err.find("Simulated receiver"), std::string::npos) << err;
    EXPECT_EQ(ftHandle, nullptr);
    unsetenv(c.variable);
    // The last case replaces the recording's path and the line above removes it, so the path is
    // put back after each case.
    setenv("LRIT_SIMULATED_RECEIVER", path_.c_str(), 1);
  }
}

}  // namespace
