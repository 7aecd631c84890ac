// Writes the seed corpus of fuzz-frames: small recordings made by the generator.
//   fuzz-frames-corpus fuzz/frames/corpus
#include <fstream>
#include <string>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/bytes.h"
#include "devtools/sample/imagery.h"

using namespace lritgen;
using lrit_test::Pattern;

namespace {

void Save(const std::string& path, const std::vector<Unit>& units) {
  Bytes b = Concat(units);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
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
    const sample::LritFileParts rice = sample::CompressedImageFile(
        "rice.lrit", sample::EarthDisc(128, 8, 8, 1), {177, 16, 1});
    Multiplexer mux;
    for (const Bytes& p : PacketizeSegments(rice.segments, 20, seq)) mux.Add(3, p);
    Save(dir + "/rice-image.units", mux.DrainAll());
  }
  return 0;
}
