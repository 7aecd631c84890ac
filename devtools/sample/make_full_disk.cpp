// lrit-make-full-disk: a GOES-R-like recording of one whole full disk around a real
// segment. The real file's header records (ancillary text, calibration, navigation, NOAA
// header, ...) go with each of the 16 segments, re-numbered; segment 8 carries the real
// file's samples, the others lines of the synthetic Earth disc. Every line travels
// Rice-compressed as the real downlink sends it (the real file's record 131: flags 177,
// 32 samples per block, one line per packet).
//
//   lrit-make-full-disk tests/data/goes16-abi-c14-segment008.lrit full-disk.units
//
// Uses: the products' picture in docs/ and timing lrit-decode --products on a recording
// of real size.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "devtools/sample/imagery.h"

namespace {

using lritgen::Bytes;

constexpr size_t kColumns = 5424, kLines = 339, kSegments = 16, kRealSegment = 8;
constexpr int kVc = 1;
constexpr uint16_t kApid = 1;

void Put16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lrit-make-full-disk REAL_SEGMENT.lrit OUT.units\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (real.size() < 16) {
    std::fprintf(stderr, "%s: not an LRIT file\n", argv[1]);
    return 1;
  }
  const size_t header = static_cast<size_t>(real[4]) << 24 | real[5] << 16 | real[6] << 8 | real[7];
  if (real.size() != header + kColumns * kLines) {
    std::fprintf(stderr, "%s: not the 5424 x 339 segment expected\n", argv[1]);
    return 1;
  }
  const sample::Image disc = sample::EarthDisc(kColumns, kColumns, 8, 14);
  const sample::RiceParams params{177, 32, 1};

  lritgen::Multiplexer mux;
  uint16_t seq = 0;
  for (size_t s = 0; s < kSegments; ++s) {
    std::vector<Bytes> records;
    for (size_t at = 16; at + 3 <= header;) {
      const size_t length = static_cast<size_t>(real[at + 1] << 8 | real[at + 2]);
      if (length < 3 || at + length > header) break;
      if (real[at] == 128) {
        // NOAA segment identification: image id, sequence, start column and line, count,
        // width and height of the whole image.
        Bytes body;
        for (size_t v : {size_t{25717}, s, size_t{0}, s * kLines, kSegments, kColumns, kColumns}) Put16(body, v);
        records.push_back(lritgen::Record(128, body));
      } else if (real[at] == 2 && length >= 51) {
        // Navigation: GOES-R counts each segment's line offset (LOFF, bytes 47-50) from the
        // segment's own first line, so each segment gets its own.
        Bytes nav(real.begin() + static_cast<long>(at), real.begin() + static_cast<long>(at + length));
        const auto loff = static_cast<int32_t>(static_cast<uint32_t>(nav[47]) << 24 | nav[48] << 16 |
                                               nav[49] << 8 | nav[50]) +
                          (static_cast<int32_t>(kRealSegment) - static_cast<int32_t>(s)) *
                              static_cast<int32_t>(kLines);
        for (int i = 0; i < 4; ++i) nav[47 + i] = static_cast<uint8_t>(static_cast<uint32_t>(loff) >> (24 - 8 * i));
        records.push_back(std::move(nav));
      } else {
        records.emplace_back(real.begin() + static_cast<long>(at), real.begin() + static_cast<long>(at + length));
      }
      at += length;
    }
    std::vector<uint32_t> line(kColumns);
    std::vector<Bytes> segments(1);
    size_t coded = 0;
    for (size_t y = 0; y < kLines; ++y) {
      for (size_t x = 0; x < kColumns; ++x) {
        line[x] = s == kRealSegment ? real[header + y * kColumns + x]
                                    : disc.Line(static_cast<int>(s * kLines + y))[x];
      }
      segments.push_back(sample::RiceEncodeLines(line.data(), kColumns, 1, 8, params));
      coded += segments.back().size();
    }
    segments[0] = lritgen::HeaderArea(0, records, coded);
    for (const Bytes& p : lritgen::PacketizeSegments(segments, kApid, seq, static_cast<uint16_t>(s))) {
      mux.Add(kVc, p);
    }
  }
  const Bytes recording = lritgen::Concat(mux.DrainAll());
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(recording.data(), 1, recording.size(), out) != recording.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
