// The sample sources: a recording read whole through a small ring, a FIFO that drops and
// counts what the ring cannot hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "demod/iq_source.h"
#include "devtools/modulate/modulate.h"
#include "tests/support/demod_symbols.h"

namespace lrit::demod {
namespace {

std::vector<std::complex<float>> Noise(std::size_t n) {
  modulate::modulation m;
  m.esn0_db = -20;
  std::vector<uint8_t> none;
  m.lead_in = n;
  auto v = modulate::Modulate(none, m);
  v.resize(n);
  return v;
}

std::vector<std::complex<float>> ReadAll(IqSource& source) {
  std::vector<std::complex<float>> all, buffer(3000);
  while (const std::size_t n = source.Read(buffer)) all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  return all;
}

TEST(DemodIqSource, RecordingIsReadWholeThroughASmallRing) {
  demod_test::ScratchDir dir;
  const auto samples = Noise(100000);
  for (const sample_format format : {sample_format::cs8, sample_format::cs16, sample_format::cf32}) {
    SCOPED_TRACE(SampleFormatName(format));
    const auto bytes = modulate::ToFormat(samples, format, 0.05f);
    const std::string path = dir.Path() / "iq";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    std::vector<std::complex<float>> expected(samples.size());
    ConvertSamples(format, bytes, expected);
    IqSource source({path, format, 4096});
    EXPECT_FALSE(source.Live());
    const auto got = ReadAll(source);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(source.Overruns(), 0u);
    EXPECT_EQ(source.Error(), "");
  }
  EXPECT_THROW(IqSource({(dir.Path() / "absent").string(), sample_format::cs8}), std::runtime_error);
}

// A live FIFO whose reader is slow: the ring fills, the rest is dropped and counted, and
// what arrives is the stream's start, unchanged.
TEST(DemodIqSource, FifoDropsAndCountsWhatTheRingCannotHold) {
  demod_test::ScratchDir dir;
  const std::string path = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto samples = Noise(200000);
  const auto bytes = modulate::ToFormat(samples, sample_format::cu8, 0.05f);
  IqSource source({path, sample_format::cu8, 8192});
  EXPECT_TRUE(source.Live());
  // The writer ends before anything is read: all but the ring (and what the pipe holds
  // at the end) must be dropped.
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  writer.join();
  const auto got = ReadAll(source);
  std::vector<std::complex<float>> expected(samples.size());
  ConvertSamples(sample_format::cu8, bytes, expected);
  ASSERT_GE(got.size(), 8192u);
  EXPECT_EQ(got.size() + source.Overruns(), samples.size());
  EXPECT_GT(source.Overruns(), 100000u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8192, expected.begin()));
}

// "-" reads standard input: here a pipe put in its place, so live, and with a ring that
// holds it all, nothing dropped.
TEST(DemodIqSource, StandardInput) {
  const auto samples = Noise(30000);
  const auto bytes = modulate::ToFormat(samples, sample_format::cs16, 0.05f);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p[0], 0), 0);
  ::close(p[0]);
  std::vector<std::complex<float>> got;
  {
    IqSource source({"-", sample_format::cs16, 1 << 16});
    ::dup2(saved, 0);  // the source took a descriptor of its own: 0 is the test's again
    EXPECT_TRUE(source.Live());
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(p[1], bytes.data() + done, std::min<std::size_t>(7777, bytes.size() - done));
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
      }
      ::close(p[1]);
    });
    got = ReadAll(source);
    writer.join();
    EXPECT_EQ(source.Overruns(), 0u);
  }
  ::close(saved);
  std::vector<std::complex<float>> expected(samples.size());
  ConvertSamples(sample_format::cs16, bytes, expected);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace lrit::demod
