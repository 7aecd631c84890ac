// bench-decode: speed and memory of lrit-decode on a large recording.
//
// The recording (over 200 MB of 1024-byte units) is made once and kept in the build
// tree. It is mixed like the bundled sample but consists mostly of full-resolution
// infrared image files: 8-bit lines of 5424 samples, Rice-compressed one line per packet
// with the parameters of the real downlink (flags 177, 32 pixels per block). The lines
// are real image content from the GOES-16 band 14 segment in tests/data, synthetic if
// that file cannot be read. lrit-decode runs on it as a child process; the figures are
// MB of recording per second of wall time, frames per second and the child's peak
// resident memory, at 1 and 2 threads; the two runs' files are compared byte for byte.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "devtools/sample/imagery.h"

namespace {

namespace fs = std::filesystem;
using lritgen::Bytes;

// Bump when the recording's content changes, so that a cached one is made anew.
constexpr int kRecordingVersion = 1;
constexpr uint64_t kTargetBytes = 210'000'000;
constexpr int kColumns = 5424;
constexpr int kLinesPerFile = 339;  // one segment of a full-disc image
constexpr int kRuns = 3;
// lrit-decode on this recording before Rice packets were decoded on worker threads, best
// of 3 on the 2-core development machine.
constexpr double kBaselineMBs = 187;
constexpr double kBaselineCpuSeconds = 1.03;

const char kRealImage[] = "goes16-abi-c14-segment008.lrit";

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The image lines that the recording's infrared files are made of: the real segment's
// 339 lines of 5424 samples after its header records, or a synthetic disc.
sample::Image SourceLines(std::string& origin) {
  const fs::path path = fs::path(LRIT_TEST_DATA_DIR) / kRealImage;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // LRIT primary header bytes 4..7: total header length.
    if (file.size() > 16) {
      const size_t header = size_t{file[4]} << 24 | size_t{file[5]} << 16 |
                            size_t{file[6]} << 8 | size_t{file[7]};
      const size_t lines = header < file.size() ? (file.size() - header) / kColumns : 0;
      if (lines > 0) {
        sample::Image image;
        image.columns = kColumns;
        image.lines = static_cast<int>(lines);
        image.bits = 8;
        image.samples.assign(file.begin() + static_cast<ptrdiff_t>(header),
                             file.begin() + static_cast<ptrdiff_t>(header + lines * kColumns));
        origin = "real GOES-16 band 14 lines from " + path.string();
        return image;
      }
    }
  }
  origin = "synthetic lines (" + path.string() + " not found)";
  sample::Image disc = sample::EarthDisc(kColumns, kColumns, 8, 17);
  // A band of lines across the middle of the disc, like a real segment.
  sample::Image image;
  image.columns = kColumns;
  image.lines = kLinesPerFile;
  image.bits = 8;
  image.samples.assign(disc.Line(kColumns / 2), disc.Line(kColumns / 2 + kLinesPerFile));
  return image;
}

// Makes the recording at `path`: infrared files on VC 2 (each shifted sideways from the
// last so that no two files are alike), every fifth step a 10-bit water-vapour file on
// VC 3, every tenth an uncompressed file on VC 4, text files on VC 0, idle packets and
// fill frames.
bool MakeRecording(const fs::path& path, const sample::Image& source) {
  const fs::path partial = path.string() + ".part";
  FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "bench-decode: cannot create %s: %s\n", partial.c_str(),
                 std::strerror(errno));
    return false;
  }
  uint64_t written = 0;
  const lritgen::Multiplexer::Sink sink = [&](const lritgen::Unit& unit) {
    std::fwrite(unit.data(), 1, unit.size(), out);
    written += unit.size();
  };
  lritgen::Multiplexer mux(20);
  uint16_t seq[5] = {0, 0, 0, 0, 0};
  auto queue = [&](int vc, uint16_t apid, const sample::LritFileParts& f, uint16_t counter) {
    for (const Bytes& p : lritgen::PacketizeSegments(f.segments, apid, seq[vc], counter))
      mux.Add(vc, p);
  };

  sample::Image shifted = source;
  for (int step = 0; written < kTargetBytes; ++step) {
    const int shift = (step * 977) % kColumns;
    for (int y = 0; y < source.lines; ++y)
      std::rotate_copy(source.Line(y), source.Line(y) + shift, source.Line(y) + kColumns,
                       shifted.samples.begin() + static_cast<ptrdiff_t>(y) * kColumns);
    char name[80];
    std::snprintf(name, sizeof name, "IMG_FD_%03d_IR105_20190722_000006_%02d.lrit", step / 16,
                  step % 16 + 1);
    queue(2, 300, sample::CompressedImageFile(name, shifted, {177, 32, 1}),
          static_cast<uint16_t>(step));

    if (step % 5 == 0) {
      // Water vapour at 10 bits and half resolution, from the same content.
      sample::Image wv;
      wv.columns = kColumns / 2;
      wv.lines = source.lines / 2;
      wv.bits = 10;
      wv.samples.resize(static_cast<size_t>(wv.columns) * wv.lines);
      for (int y = 0; y < wv.lines; ++y)
        for (int x = 0; x < wv.columns; ++x)
          wv.samples[static_cast<size_t>(y) * wv.columns + x] =
              shifted.Line(2 * y)[2 * x] * 4u + ((x ^ y) & 3u);
      std::snprintf(name, sizeof name, "IMG_FD_%03d_WV062_20190722_000006_%02d.lrit", step / 16,
                    step % 16 + 1);
      queue(3, 301, sample::CompressedImageFile(name, wv, {177, 32, 2}),
            static_cast<uint16_t>(step));
    }
    if (step % 10 == 0) {
      sample::Image vis;
      vis.columns = 1024;
      vis.lines = 64;
      vis.bits = 8;
      vis.samples.assign(shifted.Line(0), shifted.Line(0) + vis.columns * vis.lines);
      std::snprintf(name, sizeof name, "IMG_FD_%03d_VIS006_20190722_000006_%02d.lrit", step / 16,
                    step % 16 + 1);
      queue(4, 302, sample::UncompressedImageFile(name, vis), static_cast<uint16_t>(step));
    }
    std::snprintf(name, sizeof name, "ADMIN_MSG_20190722_%06d.lrit", step);
    queue(0, 100, sample::TextFile(name, "Dissemination schedule unchanged.\r\n"),
          static_cast<uint16_t>(step));
    mux.Add(0, lritgen::IdlePacket(40));
    mux.Emit(sink);
  }
  mux.Emit(sink, true);
  const bool ok = std::fclose(out) == 0;
  if (!ok) {
    std::fprintf(stderr, "bench-decode: cannot write %s\n", partial.c_str());
    return false;
  }
  fs::rename(partial, path);
  return true;
}

// Whether two output folders hold the same files with the same bytes; counts them.
bool SameFiles(const fs::path& a, const fs::path& b, uint64_t& files, uint64_t& bytes,
               std::string& difference) {
  std::vector<std::string> names_a, names_b;
  for (const auto& entry : fs::directory_iterator(a)) names_a.push_back(entry.path().filename());
  for (const auto& entry : fs::directory_iterator(b)) names_b.push_back(entry.path().filename());
  std::sort(names_a.begin(), names_a.end());
  std::sort(names_b.begin(), names_b.end());
  if (names_a != names_b) {
    difference = "the names differ";
    return false;
  }
  std::vector<char> buf_a(1 << 20), buf_b(1 << 20);
  for (const std::string& name : names_a) {
    std::ifstream in_a(a / name, std::ios::binary), in_b(b / name, std::ios::binary);
    for (;;) {
      in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
      in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
      const std::streamsize n = in_a.gcount();
      if (n != in_b.gcount() || !std::equal(buf_a.begin(), buf_a.begin() + n, buf_b.begin())) {
        difference = name + " differs";
        return false;
      }
      bytes += static_cast<uint64_t>(n);
      if (n == 0) break;
    }
    ++files;
  }
  return true;
}

struct RunResult {
  bool ok = false;
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time of the decoder
  long peak_kib = 0;       // the decoder's peak resident memory
};

RunResult RunDecoder(const fs::path& recording, const fs::path& output_dir,
                     const fs::path& log, int threads) {
  RunResult result;
  fs::remove_all(output_dir);
  fs::create_directories(output_dir);
  // The previous run's 400 MB on their way to the disk, and the freeing of the blocks just
  // removed, would otherwise take the other core during this run.
  sync();
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    const std::string thread_count = std::to_string(threads);
    execl(LRIT_DECODE_PATH, LRIT_DECODE_PATH, "--threads", thread_count.c_str(), "--output-dir",
          output_dir.c_str(), recording.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // wait4 gives this child's own resource use (what RUSAGE_CHILDREN sums over all).
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = Now() - start;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

}  // namespace

int main() {
  const fs::path data_dir = LRIT_BENCH_DATA_DIR;
  fs::create_directories(data_dir);
  const fs::path recording =
      data_dir / ("decode-mixed-v" + std::to_string(kRecordingVersion) + ".units");

  if (!fs::exists(recording)) {
    // Made in a child process: the peak memory that the kernel reports for a child
    // counts what it inherited before exec, so this process stays small.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      std::string origin;
      const sample::Image source = SourceLines(origin);
      std::printf("Making the benchmark recording %s\n  from %s ...\n", recording.c_str(),
                  origin.c_str());
      std::fflush(stdout);
      const double start = Now();
      const bool made = MakeRecording(recording, source);
      if (made) std::printf("  done in %.1f s\n", Now() - start);
      std::fflush(stdout);
      _exit(made ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  const uint64_t bytes = fs::file_size(recording);
  const uint64_t frames = bytes / lritgen::kUnitSize;

  const double mb = static_cast<double>(bytes) / 1e6;
  const fs::path log = data_dir / "decode-output.log";
  std::printf("lrit-decode on %.1f MB (%llu frames), %d runs at each thread count:\n", mb,
              static_cast<unsigned long long>(frames), kRuns);
  std::printf("  %-8s %12s %12s %10s %10s %12s %10s\n", "threads", "best MB/s", "median MB/s",
              "wall s", "CPU s", "MB/CPU s", "peak MiB");
  fs::path outputs[2];
  for (int threads = 1; threads <= 2; ++threads) {
    const fs::path output_dir = data_dir / ("decode-output-" + std::to_string(threads));
    outputs[threads - 1] = output_dir;
    std::vector<RunResult> runs;
    for (int run = 0; run < kRuns; ++run) {
      const RunResult r = RunDecoder(recording, output_dir, log, threads);
      if (!r.ok) {
        std::fprintf(stderr, "bench-decode: lrit-decode failed; its messages are in %s\n",
                     log.c_str());
        return 1;
      }
      runs.push_back(r);
    }
    std::sort(runs.begin(), runs.end(),
              [](const RunResult& a, const RunResult& b) { return a.seconds < b.seconds; });
    const RunResult& best = runs.front();
    const RunResult& median = runs[runs.size() / 2];
    long peak_kib = 0;
    for (const RunResult& r : runs) peak_kib = std::max(peak_kib, r.peak_kib);
    std::printf("  %-8d %12.1f %12.1f %10.2f %10.2f %12.1f %10.1f\n", threads, mb / best.seconds,
                mb / median.seconds, best.seconds, best.cpu_seconds, mb / best.cpu_seconds,
                static_cast<double>(peak_kib) / 1024.0);  // ru_maxrss is in KiB
  }
  std::printf("  (targets: >= 500 MB/s wall with 2 threads, peak memory < 16 MiB; wall and CPU\n"
              "  seconds of the best run, peak memory the highest of the runs)\n");
  std::printf("  before decoding on worker threads: %.0f MB/s wall, %.2f s CPU on this recording\n"
              "  (one thread, measured on the 2-core development machine)\n",
              kBaselineMBs, kBaselineCpuSeconds);

  uint64_t files = 0, output_bytes = 0;
  std::string difference;
  if (!SameFiles(outputs[0], outputs[1], files, output_bytes, difference)) {
    std::fprintf(stderr, "bench-decode: 2 threads wrote other files than 1 thread: %s\n",
                 difference.c_str());
    return 1;
  }
  std::printf("  %llu files rebuilt (%.1f MB), byte for byte the same with 1 and 2 threads\n",
              static_cast<unsigned long long>(files), static_cast<double>(output_bytes) / 1e6);
  for (const fs::path& dir : outputs) fs::remove_all(dir);

  // The kernel counts a child's memory from fork on, so this process's own size is a
  // floor under the peak memory figures above.
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("  peak memory of this benchmark's own process: %.1f MiB\n",
              static_cast<double>(self.ru_maxrss) / 1024.0);
  return 0;
}
