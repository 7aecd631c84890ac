// File events reach their consumers off the frame walk: after the file is on disk, and
// without a slow consumer ever holding up the packets that keep coming.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/channel_fixture.h"

namespace lrit_test {
namespace {

using lritgen::Annotation;
using lritgen::LritFile;

constexpr int VC = 4;

std::vector<Unit> UnitsOf(const Bytes& lrit_file, uint16_t& seq) {
  lritgen::Multiplexer mux;
  for (const Bytes& p : lritgen::PacketizeFile(lrit_file, 77, seq, 0, 600)) mux.Add(VC, p);
  return mux.DrainAll();
}

// Stops at its first event until released; notes whether each completed file was on disk
// under its name when it was told.
class StuckConsumer : public lrit::FileConsumer {
 public:
  void OnFileEvent(const lrit::file_event& e) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (e.kind == lrit::file_event_kind::done && !std::filesystem::exists(e.path))
      ++told_before_on_disk_;
    ++taken_;
    entered_.notify_all();
    released_.wait(lock, [&] { return release_; });
  }
  void WaitUntilTaken(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_.wait(lock, [&] { return taken_ >= n; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  int taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return taken_;
  }
  int told_before_on_disk() {
    std::lock_guard<std::mutex> hold(mutex_);
    return told_before_on_disk_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable entered_, released_;
  bool release_ = false;
  int taken_ = 0;
  int told_before_on_disk_ = 0;
};

class EventsTest : public ChannelTest {};

TEST_F(EventsTest, AStuckConsumerNeverHoldsUpTheFilesAndItsLossIsCounted) {
  StuckConsumer stuck;
  constexpr size_t kQueue = 2;
  constexpr int kFiles = 20;
  output_->AddConsumer(stuck, "the stuck one", kQueue);
  uint16_t seq = 0;
  std::map<std::string, Bytes> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".txt";
    expected[name] = LritFile(2, {Annotation(name)}, Pattern(1500, static_cast<uint8_t>(i)));
    Feed(UnitsOf(expected[name], seq));
    // Once the consumer sits on its first event, the rest queue up to its bound.
    if (i == 0) stuck.WaitUntilTaken(1);
  }
  FinishPackets();
  // Every file is whole on disk while the consumer is still stuck on the first.
  EXPECT_EQ(FilesIn(dir_), expected);
  EXPECT_EQ(stuck.taken(), 1);
  stuck.Release();
  output_->Flush();
  EXPECT_EQ(stuck.taken(), 1 + static_cast<int>(kQueue));
  EXPECT_EQ(stuck.told_before_on_disk(), 0);
  const auto losses = output_->Losses();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].consumer, "the stuck one");
  EXPECT_EQ(losses[0].events, kFiles - 1 - kQueue);
  // The consumer that keeps up lost nothing.
  EXPECT_EQ(Events().size(), static_cast<size_t>(kFiles));
  StartOutput(dir_.string());  // the stuck consumer's lane ends before it does
}

}  // namespace
}  // namespace lrit_test
