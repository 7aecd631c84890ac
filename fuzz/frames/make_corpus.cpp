// Writes the seed corpus of fuzz-frames: small recordings made by the generator.
//   fuzz-frames-corpus fuzz/frames/corpus
#include <libaec.h>

#include <fstream>
#include <string>

#include "tools/lritgen/lritgen.h"

using namespace lritgen;

namespace {

void Save(const std::string& path, const std::vector<Unit>& units) {
  Bytes b = Concat(units);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + (i * i >> 5));
  return b;
}

// One Rice-coded line of `columns` 8-bit samples (CCSDS 121.0 with unit-delay
// preprocessing, one reference sample interval per line).
Bytes CodedLine(const Bytes& line, unsigned block) {
  Bytes out(line.size() * 2 + 64);
  aec_stream s{};
  s.bits_per_sample = 8;
  s.block_size = block;
  s.rsi = static_cast<unsigned>((line.size() + block - 1) / block);
  s.flags = AEC_DATA_PREPROCESS;
  s.next_in = line.data();
  s.avail_in = line.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  if (aec_buffer_encode(&s) != AEC_OK) return {};
  out.resize(s.total_out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  uint16_t seq = 0;
  {  // two unsegmented text files and a fill unit
    Multiplexer mux(2);
    mux.Add(1, PacketizeFile(LritFile(2, {Annotation("a.txt")}, Pattern(40, 1)), 1, seq)[0]);
    mux.Add(1, PacketizeFile(LritFile(2, {Annotation("b.txt")}, Pattern(300, 2)), 1, seq)[0]);
    mux.Add(1, IdlePacket(20));
    Save(dir + "/text-files.units", mux.DrainAll());
  }
  {  // an uncompressed file in small packets, interleaved with a second channel
    Multiplexer mux(3);
    Bytes f = LritFile(0, {ImageStructure(8, 64, 40, 0), Annotation("raw.lrit")},
                       Pattern(64 * 40, 3));
    for (const Bytes& p : PacketizeFile(f, 10, seq, 0, 700)) mux.Add(2, p);
    Bytes g = LritFile(0, {Annotation("other.lrit")}, Pattern(1500, 4));
    for (const Bytes& p : PacketizeFile(g, 11, seq, 0, 500)) mux.Add(7, p);
    Save(dir + "/two-channels.units", mux.DrainAll());
  }
  {  // a Rice-compressed image, one line per packet
    std::vector<Bytes> segments;
    segments.push_back(HeaderArea(0, {ImageStructure(8, 128, 8, 1), Annotation("rice.lrit"),
                                      RiceCompression(177, 16, 1)},
                                  0));
    for (int y = 0; y < 8; ++y) {
      Bytes line = Pattern(128, static_cast<uint8_t>(y * 9));
      segments.push_back(CodedLine(line, 16));
    }
    Multiplexer mux;
    for (const Bytes& p : PacketizeSegments(segments, 20, seq)) mux.Add(3, p);
    Save(dir + "/rice-image.units", mux.DrainAll());
  }
  return 0;
}
