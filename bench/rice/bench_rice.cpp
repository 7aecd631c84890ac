// Rice packet decoding speed: our decoder against libaec on the same packets.
//
// Each row decodes a fixed set of distinct packets, one per iteration in turn, along
// the whole path the file writer takes: construct the decompressor, Decompress, read
// Ptr and Size, destroy. libaec decodes the same packets with aec_buffer_decode into a
// buffer allocated once. Throughput counts stored output bytes (the bytes that reach
// the output file); the table at the end gives both and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rice/RiceDecompression.h"
#include "tests/support/rice_test_data.h"

namespace {

constexpr int kPackets = 64;

struct Row {
  const char* name;
  int n, j, pixels, lines;
  int32_t flags;
  std::vector<std::vector<uint8_t>> packets;
  std::string source;
  int64_t storedBytes() const {
    return static_cast<int64_t>(pixels) * lines * rice_test::BytesPerSample(n);
  }
};

// Lines of the GOES-16 band 14 segment: 8-bit samples after the 4714-byte header.
std::vector<std::vector<uint32_t>> RealLines() {
  constexpr size_t kHeader = 4714;
  constexpr size_t kPixels = 5424;
  std::ifstream in(LRIT_TEST_DATA_DIR "/goes16-abi-c14-segment008.lrit", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  std::vector<std::vector<uint32_t>> lines;
  if (file.size() < kHeader + kPixels * kPackets) {
    return lines;
  }
  const size_t available = (file.size() - kHeader) / kPixels;
  for (int i = 0; i < kPackets; ++i) {
    const size_t y = i * available / kPackets;
    const uint8_t* row = file.data() + kHeader + y * kPixels;
    lines.emplace_back(row, row + kPixels);
  }
  return lines;
}

// A synthetic scene: broad smooth structure, edges, and sensor noise of a few counts.
std::vector<uint32_t> Scene(int n, int pixels, int lines, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.5);
  const double top = std::ldexp(1.0, n) - 1;
  const double phase = seed * 0.37;
  std::vector<uint32_t> image(static_cast<size_t>(pixels) * lines);
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < pixels; ++x) {
      const double u = x / static_cast<double>(pixels);
      double v = 0.5 + 0.25 * std::sin(7.0 * u + phase + 0.01 * y) +
                 0.15 * std::sin(31.0 * u * u + 0.3 * y) + (u > 0.6 && u < 0.7 ? 0.08 : 0.0);
      v = v * top + noise(rng) * std::ldexp(1.0, n > 8 ? n - 8 : 0);
      v = std::fmin(std::fmax(v, 0.0), top);
      image[static_cast<size_t>(y) * pixels + x] = static_cast<uint32_t>(std::lround(v));
    }
  }
  return image;
}

std::vector<Row>& Rows() {
  static std::vector<Row> rows = [] {
    std::vector<Row> r = {
        {"n8_J32_P5424_1line_flags177", 8, 32, 5424, 1, 177, {}, {}},
        {"n8_J16_P2048_8lines", 8, 16, 2048, 8, 48, {}, {}},
        {"n10_J16_P5424_1line", 10, 16, 5424, 1, 48, {}, {}},
        {"n16_J16_P2048_1line", 16, 16, 2048, 1, 48, {}, {}},
    };
    const std::vector<std::vector<uint32_t>> real = RealLines();
    for (Row& row : r) {
      for (int i = 0; i < kPackets; ++i) {
        std::vector<uint32_t> image;
        if (&row == &r[0] && !real.empty()) {
          image = real[i];
          row.source = "GOES-16 lines";
        } else {
          image = Scene(row.n, row.pixels, row.lines, 1000u + i);
          row.source = "synthetic";
        }
        row.packets.push_back(rice_test::EncodeWithLibaec(image, row.n, row.j, row.pixels,
                                                          row.lines, row.flags));
      }
    }
    return r;
  }();
  return rows;
}

void BM_Ours(benchmark::State& state) {
  const Row& row = Rows()[state.range(0)];
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& packet = row.packets[next];
    next = next + 1 == row.packets.size() ? 0 : next + 1;
    CRiceDecompression rice(row.flags, row.n, row.j, row.pixels, row.lines);
    rice.Decompress(packet.data(), static_cast<int32_t>(packet.size()));
    benchmark::DoNotOptimize(rice.Ptr());
    benchmark::DoNotOptimize(rice.Size());
    if (rice.Size() != row.storedBytes()) {
      state.SkipWithError("decoded size differs");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * row.storedBytes());
  state.SetLabel(row.name);
}

void BM_Libaec(benchmark::State& state) {
  const Row& row = Rows()[state.range(0)];
  const size_t blocks = (row.pixels + row.j - 1) / row.j;
  std::vector<uint8_t> out(blocks * row.j * row.lines * rice_test::BytesPerSample(row.n));
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& packet = row.packets[next];
    next = next + 1 == row.packets.size() ? 0 : next + 1;
    const long got = rice_test::DecodeWithLibaec(packet.data(), packet.size(), row.n, row.j,
                                                 row.pixels, row.flags, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    if (got != static_cast<long>(out.size())) {
      state.SkipWithError("libaec failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * row.storedBytes());
  state.SetLabel(row.name);
}

// Console output as usual, then one table: MB/s of both decoders and the ratio.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      if (run.run_type != Run::RT_Iteration) continue;
      const bool ours = run.benchmark_name().rfind("BM_Ours", 0) == 0;
      // Best of the repetitions: other work on the machine only ever slows a run down.
      double& best = (ours ? ours_ : libaec_)[run.report_label];
      best = std::max(best, it->second.value / 1e6);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nBest of the repetitions, MB/s of stored output (10^6 bytes/s of CPU time):\n");
    std::printf("%-30s %-14s %10s %10s %7s\n", "row", "content", "ours MB/s", "libaec MB/s",
                "ratio");
    for (const Row& row : Rows()) {
      const double o = ours_.count(row.name) ? ours_[row.name] : 0;
      const double l = libaec_.count(row.name) ? libaec_[row.name] : 0;
      std::printf("%-30s %-14s %10.1f %10.1f %7.2f\n", row.name, row.source.c_str(), o, l,
                  l > 0 ? o / l : 0.0);
    }
  }

 private:
  std::map<std::string, double> ours_, libaec_;
};

}  // namespace

BENCHMARK(BM_Ours)->DenseRange(0, 3)->MinTime(0.3)->Repetitions(3);
BENCHMARK(BM_Libaec)->DenseRange(0, 3)->MinTime(0.3)->Repetitions(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Rows();  // encode the packets before any timing
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
