// Writes the seed corpus of fuzz-headers: LRIT file starts with every record type lrit-info
// decodes, and the header area of the real GOES-16 segment when its path is given.
//   fuzz-headers-corpus fuzz/headers/corpus [goes16-abi-c14-segment008.lrit]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devtools/lritgen/lritgen.h"

namespace {

using lritgen::Bytes;
using lritgen::Record;

void Write(const std::filesystem::path& dir, const char* name, const Bytes& b) {
  // The stream is a temporary, so the file is flushed and closed before Write returns. Binary mode
  // keeps newline bytes as they are on Windows.
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Brace initialization rejects constants above 255 at compile time, as narrowing.
Bytes Body(std::initializer_list<uint8_t> b) { return Bytes(b); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz-headers-corpus DIR [GOES16_SEGMENT]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Needed first because an ofstream does not create missing directories; one that exists already
  // is fine.
  std::filesystem::create_directories(dir);
  // Space-padded to a fixed 32 bytes: the 11 characters of the name leave 21 spaces.
  Bytes projection(32, ' ');
  const std::string geos = "geos(128.2)";
  std::copy(geos.begin(), geos.end(), projection.begin());
  Bytes navigation = projection;
  // Sixteen distinct bytes, 0x00, 0x11 up to 15 * 17 = 0xFF, bring the record body to 48 bytes.
  for (int i = 0; i < 16; ++i) navigation.push_back(static_cast<uint8_t>(i * 17));
  const Bytes data(64, 0x42);
  // Type 128 appears twice, with bodies of 4 and 14 bytes, so one seed covers both lengths.
  Write(dir, "every-record",
        lritgen::LritFile(0,
                          {lritgen::ImageStructure(10, 8, 4, 1), Record(2, navigation),
                           Record(3, Bytes{'$', 'H', '\n', 'a', '\n', 'b', '\n', 'c'}),
                           lritgen::Annotation("IMG_FD_047_IR105_20190722_075006_01.lrit"),
                           Record(5, Body({0x40, 0x5d, 0x8e, 0x04, 0x10, 0x20, 0x30})),
                           Record(6, Bytes{'a', 'n', 'c'}), Record(7, Body({0, 0, 0, 1})),
                           Record(128, Body({1, 10, 0, 1})),
                           Record(128, Body({0, 1, 0, 8, 0, 0, 0, 0, 0, 16, 0, 8, 0, 64})),
                           Record(129, Body({'N', 'O', 'A', 'A', 0, 16, 0, 14, 0, 0, 1})),
                           Record(130, Bytes{'I', 'S'}), lritgen::RiceCompression(177, 32, 1),
                           Record(200, Bytes(20, 0xEE))},
                          data));
  Write(dir, "text-file", lritgen::LritFile(2, {lritgen::Annotation("ADMIN_MSG.txt")}, Bytes(20, 'x')));
  // The stated length is 0 although two bytes follow: a walk advancing by it would never move on.
  Write(dir, "record-length-0",
        lritgen::LritFile(0, {lritgen::RawRecord(4, 0, Bytes{'a', 'b'})}, data));
  // The stated 400 bytes reach beyond the header area and the 64 data bytes behind it.
  Write(dir, "record-past-area",
        lritgen::LritFile(0, {lritgen::RawRecord(6, 400, Bytes{'a', 'b'})}, data));
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    Bytes real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps at most 4730 bytes, the header area and 16 bytes of data; the minimum stops resize
    // from padding a shorter file with zeros.
    real.resize(std::min<size_t>(real.size(), 4714 + 16));
    Write(dir, "goes16-abi-c14-header", real);
  }
  return 0;
}
