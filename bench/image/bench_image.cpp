// bench-image: lrit-image assembling a 5424 x 5424 8-bit full disk from 16 segment
// files (339 lines each, stored as the decoder leaves Rice-compressed segments) and
// writing it as one PNG. The segments are made once and kept in the build tree; their
// lines are real GOES-16 band 14 lines from tests/data (repeated), synthetic if that
// file cannot be read. lrit-image runs as a child process; the figures are wall time and
// the child's peak resident memory.
//
// Then lrit-image on hostile files of a few bytes, each a row of CPU seconds and bytes
// written: three that once cost seconds to hours (a NOAA segment record announcing a
// picture of 65535 x 65535 for 16 samples, a JPEG announcing 65500 x 65500 in 338 bytes,
// a GK-2A segment record announcing 255 segments of 65535 x 65535) and the largest
// pictures a few KB can still buy, at MAX_PICTURE_PIXELS (mostly black: one small segment
// of very many).
// Each child may use 30 s of CPU.
//
//   bench-image [LRIT-IMAGE]   another build of lrit-image (one from before a change)
//
// On the 2-core development machine, loaded, before pictures were bounded by their data
// and after:
//   NOAA 65535 x 65535, 86 bytes     9.7-13.4 s CPU, 18.9 MB, exit 0   0.01 s, nothing, exit 1
//   JPEG 65500 x 65500, 380 bytes   13.7-14.3 s CPU, 18.9 MB, exit 0   0.01 s, nothing, exit 1
//   GK-2A 255 x 65535 x 65535       stopped at 30 s, 45 MB written     0.01 s, nothing, exit 1
//   2 KB of 1-bit samples, 2^28     0.6-0.7 s, 1.2 MB                   0.55 s, 1.2 MB
//   8 KB of 10-bit samples, 2^28    1.2 s, 2.4 MB (16-bit PNG)          1.1 s, 2.4 MB
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>  // after the C headers it needs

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
  std::ifstream real(fs::path(LRIT_TEST_DATA_DIR) / "goes16-abi-c14-segment008.lrit", std::ios::binary);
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

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes SegmentRecord(std::initializer_list<int> values) {
  Bytes body;
  for (int v : values) Put16(body, v);
  return lritgen::Record(128, body);
}

// A JPEG of 8 x 8 grey samples whose frame header then says 65500 x 65500, 338 bytes.
Bytes JpegAnnouncing65500() {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  uint8_t grey[64];
  for (int i = 0; i < 64; ++i) grey[i] = static_cast<uint8_t>(i * 3);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = grey + info.next_scanline * 8;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes jpeg(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      for (size_t k : {i + 5, i + 7}) {
        jpeg[k] = 65500 >> 8;
        jpeg[k + 1] = 65500 & 0xFF;
      }
      break;
    }
  }
  jpeg.resize(338, 0);
  return jpeg;
}

struct hostile {
  const char* what;
  Bytes file;
};

std::vector<hostile> HostileFiles() {
  return {
      {"NOAA segment record: 65535 x 65535 for 16 samples",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, 16, 1, 0), lritgen::Annotation("HOSTILE_NOAA_SEGMENT.lrit"),
                             SegmentRecord({1, 0, 0, 0, 1, 65535, 65535})},
                         Bytes(16, 0x80))},
      {"JPEG of 65500 x 65500 in 338 bytes",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, 65500, 65500, 2), lritgen::Annotation("JPEG_BOMB.lrit")},
                         JpegAnnouncing65500())},
      {"GK-2A segment record: 255 segments of 65535 x 65535",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, 65535, 65535, 0),
                             lritgen::Annotation("IMG_FD_001_IR105_20190722_075006_01.lrit"),
                             lritgen::Record(128, Bytes{1, 255, 0, 1})},
                         Bytes(73, 0x55))},
      {"2 KB of 1-bit samples, 1 of 16384 segments of 16384 x 16384",
       lritgen::LritFile(0, {lritgen::ImageStructure(1, 16384, 1, 0), lritgen::Annotation("LARGEST.lrit"),
                             SegmentRecord({1, 0, 0, 0, 16384, 16384, 16384})},
                         Bytes(2048, 0xA5))},
      {"8 KB of 10-bit samples, 1 of 65535 segments of 4097 x 1, 16384 x 16384 at 16 bits",
       lritgen::LritFile(0, {lritgen::ImageStructure(10, 4097, 1, 0), lritgen::Annotation("LARGEST16.lrit"),
                             SegmentRecord({1, 0, 0, 0, 65535, 16384, 16384})},
                         Bytes(2 * 4097, 0x01))},
  };
}

struct child_run {
  int status = 0;
  double wall = 0, cpu = 0;
  double peak_mb = 0;
  uintmax_t written = 0;
};

// Runs lrit-image on `input` into a fresh `out`, at most `cpu_limit` seconds of CPU.
child_run RunImage(const char* program, const fs::path& input, const fs::path& out, rlim_t cpu_limit) {
  fs::remove_all(out);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (cpu_limit > 0) {
      const rlimit limit = {cpu_limit, cpu_limit};
      setrlimit(RLIMIT_CPU, &limit);
    }
    const std::string dir = out.string(), in = input.string();
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execl(program, "lrit-image", "--output-dir", dir.c_str(), in.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  child_run r;
  rusage usage{};
  wait4(pid, &r.status, 0, &usage);
  r.wall = Now() - start;
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) r.written += it->file_size();
  }
  return r;
}

std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
    return "stopped at the CPU limit";
  }
  return "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 1 ? argv[1] : LRIT_IMAGE_PATH;
  const fs::path segments = MakeSegments();
  const fs::path out = fs::path(LRIT_BENCH_DATA_DIR) / "image-out";
  const child_run disk = RunImage(program, segments, out, 0);
  if (!WIFEXITED(disk.status) || WEXITSTATUS(disk.status) != 0) {
    std::fprintf(stderr, "bench-image: lrit-image failed (status %d)\n", disk.status);
    return 1;
  }
  std::printf("full disk %d x %d, 8 bits, %d segments (%s lines): %.3f s wall, %.3f s CPU, "
              "peak memory %.1f MB, PNG %.1f MB\n",
              kSize, kSize, kSegments, std::ifstream(fs::path(LRIT_TEST_DATA_DIR) / "goes16-abi-c14-segment008.lrit") ? "real" : "synthetic",
              disk.wall, disk.cpu, disk.peak_mb, static_cast<double>(disk.written) / 1e6);

  constexpr rlim_t kCpuLimit = 30;
  const fs::path hostile_dir = fs::path(LRIT_BENCH_DATA_DIR) / "image-hostile";
  fs::create_directories(hostile_dir);
  for (const hostile& h : HostileFiles()) {
    const fs::path input = hostile_dir / "hostile.lrit";
    WriteFile(input, h.file);
    const child_run r = RunImage(program, input, out, kCpuLimit);
    std::printf("hostile, %s (%zu bytes): %.2f s CPU, %.1f MB written, %s\n", h.what, h.file.size(), r.cpu,
                static_cast<double>(r.written) / 1e6, Ending(r.status).c_str());
  }
  fs::remove_all(out);
  return 0;
}
