// Decryption speed of GK-2A's encrypted files, in bytes of data field per second:
//   DesBlocks        nettle's DES-ECB over a megabyte in place, the cipher alone
//   StreamDecryption a megabyte of a file handed over in packet-sized pieces (884 bytes,
//                    not a multiple of 8: blocks run across pieces), as file output
//                    feeds it, the pieces copied out as they would be written
// GK-2A's LRIT link carries 64 kbit/s (8 kB/s) and its HRIT 3 Mbit/s (about 0.4 MB/s).
#include <benchmark/benchmark.h>

#include <vector>

#include "files/decrypt.h"
#include "keys/des.h"
#include "tests/support/gk2a_keys.h"

namespace {

constexpr size_t kMegabyte = 1 << 20;

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return d;
}

void DesBlocks(benchmark::State& state) {
  std::vector<uint8_t> data = Data(kMegabyte);
  const auto des = lrit::DesDecryptor::Make(lrit_test::kTestKey);
  for (auto _ : state) {
    des->Decrypt(data.data(), data.size() / lrit::DES_BLOCK);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(DesBlocks);

void StreamDecryption(benchmark::State& state) {
  // Header area of 100 bytes with the key number at 90, then the data field.
  std::vector<uint8_t> file = Data(100 + kMegabyte);
  lrit::key_header_place place{lrit_test::kTestIndex, 90, 100, false};
  constexpr size_t kPiece = 884;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    lrit::StreamDecryption s(lrit::DesDecryptor::Make(lrit_test::kTestKey), place);
    for (size_t at = 0; at < file.size(); at += kPiece) {
      s.Feed({file.data() + at, std::min(kPiece, file.size() - at)}, out);
      benchmark::DoNotOptimize(out.data());
    }
    s.Finish(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMegabyte));
}
BENCHMARK(StreamDecryption);

}  // namespace

BENCHMARK_MAIN();
