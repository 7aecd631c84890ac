// bench-image: lrit-image assembling a 5424 x 5424 8-bit full disk from 16 segment
// files (339 lines each, stored as the decoder leaves Rice-compressed segments) and
// writing it as one PNG. The segments are made once and kept in the build tree; their
// lines are real GOES-16 band 14 lines when the shared data folder is there (repeated),
// synthetic otherwise. lrit-image runs as a child process; the figures are wall time and
// the child's peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devtools/lritgen/lritgen.h"

namespace {

namespace fs = std::filesystem;
using lritgen::Bytes;

constexpr int kVersion = 1;  // bump when the segments' content changes
constexpr int kSize = 5424, kSegments = 16, kLines = kSize / kSegments;
constexpr const char* kName = "OR_ABI-L2-CMIPF-M6C14_G16_s20240010000000_e20240010009000_c20240010009100.lrit";

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

fs::path MakeSegments() {
  const fs::path dir = fs::path(LRIT_BENCH_DATA_DIR) / ("image-v" + std::to_string(kVersion));
  if (fs::exists(dir / "done")) return dir;
  fs::create_directories(dir);
  Bytes lines;  // kLines lines of real imagery, or a synthetic disc
  std::ifstream real(fs::path(LRIT_SHARED_DATA_DIR) / "goes16-abi-c14-segment008.lrit", std::ios::binary);
  if (real) {
    const Bytes file((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
    lines.assign(file.end() - kLines * kSize, file.end());
  } else {
    for (int y = 0; y < kLines; ++y) {
      for (int x = 0; x < kSize; ++x) lines.push_back(static_cast<uint8_t>((x * x + y * 7) >> 9));
    }
  }
  for (int s = 0; s < kSegments; ++s) {
    Bytes segment;
    for (int v : {4242, s, 0, s * kLines, kSegments, kSize, kSize}) Put16(segment, v);
    const Bytes file = lritgen::LritFile(
        0, {lritgen::ImageStructure(8, kSize, kLines, 1), lritgen::Annotation(kName),
            lritgen::Record(128, segment), lritgen::RiceCompression(177, 32, 1)},
        lines);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d.lrit", s);
    const std::string base(kName, std::string(kName).size() - 5);
    std::ofstream(dir / (base + suffix), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::ofstream(dir / "done") << "ok\n";
  return dir;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  const fs::path segments = MakeSegments();
  const fs::path out = fs::path(LRIT_BENCH_DATA_DIR) / "image-out";
  fs::remove_all(out);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string dir = out.string(), in = segments.string();
    execl(LRIT_IMAGE_PATH, "lrit-image", "--output-dir", dir.c_str(), in.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-image: lrit-image failed (status %d)\n", status);
    return 1;
  }
  uintmax_t png = 0;
  for (const auto& e : fs::directory_iterator(out)) png += e.file_size();
  std::printf("full disk %d x %d, 8 bits, %d segments (%s lines): %.3f s wall, %.3f s CPU, "
              "peak memory %.1f MB, PNG %.1f MB\n",
              kSize, kSize, kSegments, std::ifstream(fs::path(LRIT_SHARED_DATA_DIR) / "goes16-abi-c14-segment008.lrit") ? "real" : "synthetic",
              seconds,
              static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
              static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(png) / 1e6);
  return 0;
}
