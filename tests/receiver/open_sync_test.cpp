// OpenUSB and Sync against a scripted device: console messages, the calls made with their
// arguments and order, the pauses on a fake clock, and the data thresholds.
#include <gtest/gtest.h>

#include <string>

#include "receiver/receiver.h"
#include "receiver/usb.h"
#include "receiver/usb_backend.h"
#include "tests/support/fake_device.h"

namespace {

using namespace lrit;

struct open_case {
  const char* name;
  // Inputs: what the device answers.
  FT_STATUS count_status;
  uint32_t count;
  FT_STATUS serial_status;
  FT_STATUS description_status;
  FT_STATUS open_status;
  // Expected: console output, calls, result.
  const char* output;
  const char* calls;
  int32_t result;
};
void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }


constexpr const char* kListCount = "LIST80000000";
constexpr const char* kListSerial = "LIST40000001@0";
constexpr const char* kListDescription = "LIST40000002@0";

const std::string kAllListings =
    std::string(kListCount) + " " + kListSerial + " " + kListDescription;
const std::string kOpenCalls = kAllListings + " OPEN(LRIT Receiver,2)";

const open_case kOpenCases[] = {
    {"NoDevice", FT_OK, 0, FT_DEVICE_NOT_FOUND, FT_OK, FT_OK,
     "\tThere are 0 devices attached\nObtaining serial number of device 0 failed\n",
     "LIST80000000 LIST40000001@0", 0},
    {"OneDevice", FT_OK, 1, FT_OK, FT_OK, FT_OK,
     "\tThere is 1 device attached\n\tSerial Number of device 0: FT4711\n"
     "\tDescription of device 0: LRIT Receiver\n\tDevice 0 opened.\n",
     kOpenCalls.c_str(), 1},
    {"ThreeDevices", FT_OK, 3, FT_OK, FT_OK, FT_OK,
     "\tThere are 3 devices attached\n\tSerial Number of device 0: FT4711\n"
     "\tDescription of device 0: LRIT Receiver\n\tDevice 0 opened.\n",
     kOpenCalls.c_str(), 1},
    {"CountFails", FT_IO_ERROR, 1, FT_OK, FT_OK, FT_OK, "List number of devices failed\n",
     "LIST80000000", 0},
    {"DescriptionFails", FT_OK, 1, FT_OK, FT_IO_ERROR, FT_OK,
     "\tThere is 1 device attached\n\tSerial Number of device 0: FT4711\n"
     "Obtaining description of device 0 failed\n",
     kAllListings.c_str(), 0},
    {"OpenFails", FT_OK, 1, FT_OK, FT_OK, FT_DEVICE_NOT_OPENED,
     "\tThere is 1 device attached\n\tSerial Number of device 0: FT4711\n"
     "\tDescription of device 0: LRIT Receiver\n\tFailed to open device 0.\n",
     kOpenCalls.c_str(), 0},
    // The listing's count only chooses the message: device 0 is tried even when it says 0.
    {"ZeroCountYetListed", FT_OK, 0, FT_OK, FT_OK, FT_OK,
     "\tThere are 0 devices attached\n\tSerial Number of device 0: FT4711\n"
     "\tDescription of device 0: LRIT Receiver\n\tDevice 0 opened.\n",
     kOpenCalls.c_str(), 1},
};

class OpenUSBTest : public testing::TestWithParam<open_case> {};

TEST_P(OpenUSBTest, ReportsEachStepAndOpensDeviceZeroByDescription) {
  const open_case& c = GetParam();
  fake_device device;
  device.count_status = c.count_status;
  device.count = c.count;
  device.serial_status = c.serial_status;
  device.description_status = c.description_status;
  device.open_status = c.open_status;
  fake_device_scope scope(device);

  testing::internal::CaptureStdout();
  const int32_t result = OpenUSB();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(device.Transcript(), c.calls);
  EXPECT_EQ(ftHandle != nullptr, c.result == 1);
  EXPECT_EQ(ftStatus == FT_OK, c.result == 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenUSBTest, testing::ValuesIn(kOpenCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Another device than the first: chosen by its index (and opened by its serial number, which
// tells receivers of one model apart) or by its description.
struct choice_case {
  const char* name;
  uint32_t index;           // input: open_device_index
  const char* description;  // input: open_device_description
  std::string serial;       // input: what the device lists as its serial number
  const char* output;       // expected
  const char* calls;        // expected
  int32_t result;           // expected
};
void PrintTo(const choice_case& c, std::ostream* os) { *os << c.name; }

const choice_case kChoiceCases[] = {
    {"IndexOpensBySerialNumber", 2, "", "FT4711",
     "\tThere are 3 devices attached\n\tSerial Number of device 2: FT4711\n"
     "\tDescription of device 2: LRIT Receiver\n\tDevice 2 opened.\n",
     "LIST80000000 LIST40000001@2 LIST40000002@2 OPEN(FT4711,1)", 1},
    {"IndexWithoutSerialNumberOpensByDescription", 1, "", "",
     "\tThere are 3 devices attached\n\tSerial Number of device 1: \n"
     "\tDescription of device 1: LRIT Receiver\n\tDevice 1 opened.\n",
     "LIST80000000 LIST40000001@1 LIST40000002@1 OPEN(LRIT Receiver,2)", 1},
    {"DescriptionFound", 0, "LRIT Receiver", "FT4711",
     "\tThere are 3 devices attached\n\tSerial Number of device 0: FT4711\n"
     "\tDescription of device 0: LRIT Receiver\n\tDevice 0 opened.\n",
     "LIST80000000 LIST40000002@0 LIST40000001@0 LIST40000002@0 OPEN(LRIT Receiver,2)", 1},
    {"DescriptionNotFound", 0, "Other", "FT4711",
     "\tThere are 3 devices attached\n\tNo device has the description 'Other'.\n",
     "LIST80000000 LIST40000002@0 LIST40000002@1 LIST40000002@2", 0},
};

class DeviceChoice : public testing::TestWithParam<choice_case> {};

TEST_P(DeviceChoice, OpensTheChosenDeviceAndNamesItsIndex) {
  const choice_case& c = GetParam();
  fake_device device;
  device.count = 3;
  device.serial = c.serial;
  fake_device_scope scope(device);
  open_device_index = c.index;
  open_device_description = c.description;

  testing::internal::CaptureStdout();
  const int32_t result = OpenUSB();
  open_device_index = 0;
  open_device_description.clear();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(device.Transcript(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceChoice, testing::ValuesIn(kChoiceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Sync. A's bytes arrive 400 ms after '2', B's 400 ms after '3': inside the 500 ms pause.
struct sync_case {
  const char* name;
  uint32_t after_2;  // input: bytes arriving after '2'
  uint32_t after_3;  // input: bytes arriving after '3'
  int32_t result;    // expected
  const char* calls; // expected transcript
};
void PrintTo(const sync_case& c, std::ostream* os) { *os << c.name; }


#define PROBE_2 "W0 S100 RESET PURGE3 W2 S500 "
#define PROBE_3 "W1 S100 W3 S500 "

const sync_case kSyncCases[] = {
    {"DataAfter2", 100, 0, 1, PROBE_2 "Q100 W1 S100 RESET PURGE3 W2"},
    {"LotsAfter2", 5000, 5000, 1, PROBE_2 "Q5000 W1 S100 RESET PURGE3 W2"},
    {"DataAfter3Only", 0, 100, 1, PROBE_2 "Q0 " PROBE_3 "Q100 W1 S100 RESET PURGE3 W3"},
    // Nothing is purged between the checks: 60 + 40 reaches the threshold.
    {"SixtyThenForty", 60, 40, 1, PROBE_2 "Q60 " PROBE_3 "Q100 W1 S100 RESET PURGE3 W3"},
    {"NinetyNineThenOne", 99, 1, 1, PROBE_2 "Q99 " PROBE_3 "Q100 W1 S100 RESET PURGE3 W3"},
    {"NinetyNineThenNothing", 99, 0, 0, PROBE_2 "Q99 " PROBE_3 "Q99 GETCHAR"},
    {"NoDataAtAll", 0, 0, 0, PROBE_2 "Q0 " PROBE_3 "Q0 GETCHAR"},
};

class SyncTest : public testing::TestWithParam<sync_case> {};

TEST_P(SyncTest, ProbesBothCommandsAndRestartsOnTheOneThatBringsData) {
  const sync_case& c = GetParam();
  fake_device device;
  device.arrivals = {{'2', 400, c.after_2}, {'3', 400, c.after_3}};
  fake_device_scope scope(device);
  ftHandle = &device;

  testing::internal::CaptureStdout();
  const int32_t result = Sync();
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(device.Transcript(), c.calls);
  if (c.result == 1) {
    EXPECT_EQ(output, "");
    EXPECT_TRUE(device.queue.empty()) << "the probe's bytes must be purged";
  } else {
    EXPECT_EQ(output, "Failed to sync, press any key to exit.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncTest, testing::ValuesIn(kSyncCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Bytes that start arriving only after the 500 ms pause that follows '2' miss the first check
// but, never purged, still count at the second.
TEST(SyncTiming, LateDataFromTheFirstCommandCountsAtTheSecondCheck) {
  fake_device device;
  device.arrivals = {{'2', 550, 100}};
  fake_device_scope scope(device);
  ftHandle = &device;

  testing::internal::CaptureStdout();
  EXPECT_EQ(Sync(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(device.Transcript(), PROBE_2 "Q0 " PROBE_3 "Q100 W1 S100 RESET PURGE3 W3");
  EXPECT_EQ(device.now_ms, 100u + 500 + 100 + 500 + 100);
}

// With no device open every call fails and no data can arrive: the failure path, on the real
// USB layer rather than the fake.
TEST(SyncWithoutDevice, FailsAndWaitsForOneCharacter) {
  fake_device device;
  fake_device_scope scope(device);
  UseUsbBackend(nullptr);  // calls on a null handle fail before any backend sees them
  ftHandle = nullptr;

  testing::internal::CaptureStdout();
  EXPECT_EQ(Sync(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to sync, press any key to exit.\n");
  EXPECT_EQ(device.Transcript(), "S100 S500 S100 S500 GETCHAR");
  EXPECT_EQ(BytesRecQueue, 0u);
}

}  // namespace
