// Reed-Solomon (255,223) interleave 4 speed, per 1020-byte codeblock (one frame), ours and
// libfec's (its decode_rs_ccsds, four codewords de-interleaved) on the same blocks:
//   Decode/0        a clean block: the division register only, the live case of a good link
//   Decode/N        N errors in each codeword (16: the most the code corrects)
//   DecodeErasures  20 flagged bytes per codeword (15 of them wrong) and 3 errors besides:
//                   errors-only decoding fails, errors and erasures succeed
//   Encode          the parity of a block (the generator's cost)
// GOES-R HRIT brings about 113 codeblocks a second, GK-2A LRIT about 16.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "coding/reed_solomon.h"

extern "C" {
#include <fec.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kDepth = 4;
constexpr size_t kBlock = 255 * kDepth;

struct Case {
  Bytes sent, received, erased;
};

// 64 blocks, each codeword with `errors` wrong bytes and `flags` flagged ones (of which
// `flags_wrong` wrong), none of them the same byte.
std::vector<Case> Cases(int errors, int flags = 0, int flags_wrong = 0) {
  std::mt19937 rng(static_cast<uint32_t>(errors * 100 + flags));
  std::vector<Case> cases(64);
  for (Case& c : cases) {
    c.sent.resize(kBlock);
    for (size_t i = 0; i < 223 * kDepth; ++i) c.sent[i] = static_cast<uint8_t>(rng());
    lrit::coding::EncodeCodeblock(c.sent, kDepth);
    c.received = c.sent;
    c.erased.assign(flags > 0 ? kBlock : 0, 0);
    for (int w = 0; w < kDepth; ++w) {
      std::vector<int> pos(255);
      std::iota(pos.begin(), pos.end(), 0);
      std::shuffle(pos.begin(), pos.end(), rng);
      for (int k = 0; k < errors + flags; ++k) {
        const size_t at = static_cast<size_t>(w + kDepth * pos[k]);
        if (k >= errors) c.erased[at] = 1;
        if (k < errors + flags_wrong) c.received[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
    }
  }
  return cases;
}

void Decode(benchmark::State& state) {
  const std::vector<Case> cases = Cases(static_cast<int>(state.range(0)));
  Bytes block(kBlock);
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ % cases.size()];
    std::copy(c.received.begin(), c.received.end(), block.begin());
    const auto out = lrit::coding::DecodeCodeblock(block, kDepth);
    benchmark::DoNotOptimize(out);
    if (!out.ok) state.SkipWithError("not corrected");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Decode)->Arg(0)->Arg(1)->Arg(8)->Arg(16);

void DecodeErasures(benchmark::State& state) {
  const std::vector<Case> cases = Cases(3, 20, 15);
  Bytes block(kBlock);
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ % cases.size()];
    std::copy(c.received.begin(), c.received.end(), block.begin());
    const auto out = lrit::coding::DecodeCodeblock(block, kDepth, c.erased);
    benchmark::DoNotOptimize(out);
    if (!out.ok) state.SkipWithError("not corrected");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DecodeErasures);

void LibfecDecode(benchmark::State& state) {
  const std::vector<Case> cases = Cases(static_cast<int>(state.range(0)));
  uint8_t word[255];
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ % cases.size()];
    for (int w = 0; w < kDepth; ++w) {
      for (size_t k = 0; k < 255; ++k) word[k] = c.received[w + kDepth * k];
      int positions[32];
      benchmark::DoNotOptimize(decode_rs_ccsds(word, positions, 0, 0));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(LibfecDecode)->Arg(0)->Arg(1)->Arg(8)->Arg(16);

void Encode(benchmark::State& state) {
  Bytes block = Cases(0)[0].sent;
  for (auto _ : state) {
    lrit::coding::EncodeCodeblock(block, kDepth);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Encode);

}  // namespace

BENCHMARK_MAIN();
