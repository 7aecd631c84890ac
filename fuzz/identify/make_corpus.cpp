// Writes the seed corpus of fuzz-identify (input format: see fuzz_identify.cpp): header
// areas of GOES-R and GK-2A files, made by the generator, and of the real files given.
//   fuzz-identify-corpus fuzz/identify/corpus [LRIT_FILE...]
// Each real file gives the seed "real-<its name>": its header area and the first 16
// bytes of its data field, as the products read them (the GOES-16 sample's licence is in
// LICENSE-goes16-sample, the GK-2A recording's in LICENSE-gk2a-sample beside the corpus).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/gk2a_keys.h"

namespace {

using lritgen::Bytes;
using lritgen::Record;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The fuzzer's framing: flags, the time received (2019-03-01T19:00:00Z), an extension's
// length and bytes, the header area.
void Write(const std::filesystem::path& dir, const std::string& name, uint8_t flags,
           const Bytes& area, const std::string& ext = "") {
  const uint64_t received = 1551466800000;
  Bytes b{flags};
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(received >> (8 * i)));
  b.push_back(static_cast<uint8_t>(ext.size()));
  b.insert(b.end(), ext.begin(), ext.end());
  b.insert(b.end(), area.begin(), area.end());
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The NOAA header (129): agency, product id, sub id, parameter, compression.
Bytes Noaa(uint16_t id, uint16_t subid, uint8_t compression) {
  return Record(129, Bytes{'N', 'O', 'A', 'A', static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                           static_cast<uint8_t>(subid >> 8), static_cast<uint8_t>(subid), 0, 0,
                           compression});
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  std::filesystem::create_directories(dir);
  Write(dir, "goes-ancillary", 0,
        lritgen::HeaderArea(0, {lritgen::ImageStructure(8, 16, 4, 0),
                                lritgen::Annotation("OR_ABI-L2-CMIPF-M6C14_G16_s20190601900310.lrit"),
                                Record(6, Text("Satellite = G16;Instrument = FM1;Channel = 14;"
                                               "Region = Full Disk;Time of frame start = "
                                               "2019-03-01T19:00:31.0Z")),
                                Noaa(16, 14, 0)},
                            64));
  Write(dir, "goes-mesoscale", 8,
        lritgen::HeaderArea(0, {lritgen::Annotation("OR_ABI-L2-CMIPM1-M6C02_G16_s2019060.lrit"),
                                Record(6, Text("Satellite = G16;Channel = 2;Region = Mesoscale;"
                                               "Time of frame start = 2019-03-01T19:00:31Z"))},
                            64));
  // Time stamp record (5): P-field, day 22340 since 1958, milliseconds of the day.
  Write(dir, "time-stamp-and-noaa", 1,
        lritgen::HeaderArea(0, {lritgen::ImageStructure(8, 16, 4, 1), Noaa(17, 9, 1),
                                Record(5, Bytes{0x40, 0x57, 0x44, 0x04, 0x1d, 0x2f, 0x80})},
                            64));
  Write(dir, "gk2a-segment", 8,
        lritgen::HeaderArea(0, {lritgen::ImageStructure(8, 16, 4, 2),
                                lritgen::Annotation("IMG_FD_047_IR105_20190722_075006_01.lrit"),
                                lrit_test::Gk2aSegment(1, 10, 1)},
                            64));
  Write(dir, "text-own-name", 10,
        lritgen::HeaderArea(2, {lritgen::Annotation("ADMIN_MSG_20190722_000000.txt")}, 64));
  Write(dir, "names-that-climb", 15,
        lritgen::HeaderArea(214, {lritgen::Annotation("../../..//x\\..\\y/."),
                                  Record(6, Text("Satellite = ../G1;Channel = /etc;Region = .."))},
                            64),
        "../../etc/passwd");
  Write(dir, "dots-and-controls", 15,
        lritgen::HeaderArea(130, {lritgen::Annotation(std::string(".\x01\x7f\xc2\x9b" "a/..", 9))}, 64),
        ".");
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 16) {
      std::fprintf(stderr, "%s: not an LRIT file\n", argv[i]);
      return 1;
    }
    const size_t header = static_cast<size_t>(file[4]) << 24 | file[5] << 16 | file[6] << 8 | file[7];
    const Bytes area(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), header + 16)));
    Write(dir, "real-" + std::filesystem::path(argv[i]).filename().string(), 8, area);
  }
  return 0;
}
