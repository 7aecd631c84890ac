// Writes the seed corpus of fuzz-files (input format: see fuzz_files.cpp).
//   fuzz-files-corpus fuzz/files/corpus [goes16-abi-c14-segment008.lrit]
// With the real GOES-16 file given, its 4714-byte header area (records 0, 130, 1, 2, 3,
// 4, 5, 6, 128, 129, 131) and two of its image lines, Rice-coded with the parameters of
// its record 131, make the seed "goes16-abi-c14-header" (MIT licence: see
// LICENSE-goes16-sample beside the corpus).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/bytes.h"
#include "tests/support/gk2a_keys.h"
#include "devtools/sample/imagery.h"

using namespace lritgen;
using lrit_test::Cat;

namespace {

// A packet's data field: the user data and its CRC; a first packet's user data starts
// with the transport header.
Bytes Field(const Bytes& user) {
  Bytes f = user;
  const uint16_t crc = Crc16(user);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

// The fuzzer's framing of one file: the first (or unsegmented) packet, then the others.
class Seed {
 public:
  Seed(bool unsegmented, const Bytes& lrit_head) {
    const Bytes f = Field(Cat({TransportHeader(0, lrit_head.size()), lrit_head}));
    bytes_.push_back(unsegmented ? 1 : 0);
    bytes_.push_back(static_cast<uint8_t>((f.size() - 1) >> 8));
    bytes_.push_back(static_cast<uint8_t>(f.size() - 1));
    bytes_.insert(bytes_.end(), f.begin(), f.end());
  }
  Seed& Then(uint8_t seq_flags, const Bytes& user) {
    const Bytes f = Field(user);
    bytes_.push_back(static_cast<uint8_t>(seq_flags << 6 | (f.size() - 1) >> 8));
    bytes_.push_back(static_cast<uint8_t>(f.size() - 1));
    bytes_.insert(bytes_.end(), f.begin(), f.end());
    return *this;
  }
  void Save(const std::string& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  Bytes bytes_;
};

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";

  Seed(true, LritFile(2, {Annotation("ADMIN_MSG_20190722_000000.lrit")},
                      Text("Service message: all channels nominal.\n")))
      .Save(dir + "/text-unsegmented");

  {  // 10-bit image, two lines per packet, unit-delay preprocessing, MSB first
    const sample::Image img = sample::EarthDisc(96, 4, 10, 7);
    const sample::RiceParams rp{49, 16, 2};
    Seed(false, HeaderArea(0, {ImageStructure(10, 96, 4, 1), Annotation("IMG_WV.lrit"),
                               RiceCompression(49, 16, 2)}, 0))
        .Then(kContinuation, sample::RiceEncodeLines(img.Line(0), 96, 2, 10, rp))
        .Then(kLast, sample::RiceEncodeLines(img.Line(2), 96, 2, 10, rp))
        .Save(dir + "/rice-10bit-two-lines");
  }
  {  // uncompressed image in three packets
    const sample::Image img = sample::EarthDisc(64, 6, 8, 3);
    const Bytes raw = sample::StoredSamples(img.samples.data(), img.samples.size(), 8, true);
    Seed(false, HeaderArea(0, {ImageStructure(8, 64, 6, 0), Annotation("IMG_VIS.lrit")},
                           raw.size()))
        .Then(kContinuation, Bytes(raw.begin(), raw.begin() + 192))
        .Then(kLast, Bytes(raw.begin() + 192, raw.end()))
        .Save(dir + "/uncompressed-three-packets");
  }
  {  // GK-2A JPEG segment encrypted with the test key (index 112), blocks across packets
    Bytes jpeg(203);
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 37);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    Bytes file = lrit_test::Gk2aImageSegment("IMG_FD_047_IR105_20190722_075006_01.lrit", 16, 8,
                                             1, 10, lrit_test::kTestIndex, jpeg);
    EncryptDataField(file, lrit_test::kTestKey);
    const size_t header = file.size() - jpeg.size();
    Seed(false, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header + 5)))
        .Then(kContinuation, Bytes(file.begin() + static_cast<std::ptrdiff_t>(header + 5),
                                   file.begin() + static_cast<std::ptrdiff_t>(header + 100)))
        .Then(kLast, Bytes(file.begin() + static_cast<std::ptrdiff_t>(header + 100), file.end()))
        .Save(dir + "/gk2a-encrypted-jpeg");
  }
  // Names that try to leave the output directory, and names the walk must cut or join.
  const std::pair<const char*, std::vector<Bytes>> named[] = {
      {"name-parent", {Annotation("../x")}},
      {"name-absolute", {Annotation("/tmp/lrit-escape")}},
      {"name-drive", {Annotation("C:x")}},
      {"name-device", {Annotation("NUL")}},
      {"name-control", {Annotation(std::string("a\nb\x01\x7f", 5))}},
      {"name-joined", {Annotation("a/"), Annotation("../b")}},
      {"name-300", {Annotation(std::string(300, 'n'))}},
      {"record-length-0", {RawRecord(2, 0, {}), Annotation("never")}},
      {"record-length-65535", {RawRecord(130, 65535, Text("xyz")), Annotation("never")}},
  };
  for (const auto& [name, records] : named) {
    Seed(true, LritFile(2, records, Text("x"))).Save(dir + "/" + name);
  }

  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kHeaderArea = 4714, kColumns = 5424;
    if (file.size() < kHeaderArea + 2 * kColumns) {
      std::fprintf(stderr, "%s: not the GOES-16 sample file\n", argv[2]);
      return 1;
    }
    const Bytes head(file.begin(), file.begin() + kHeaderArea);
    std::vector<uint32_t> lines(file.begin() + kHeaderArea,
                                file.begin() + kHeaderArea + 2 * kColumns);
    const sample::RiceParams rp{177, 32, 1};
    Seed(false, head)
        .Then(kContinuation, sample::RiceEncodeLines(lines.data(), kColumns, 1, 8, rp))
        .Then(kLast, sample::RiceEncodeLines(lines.data() + kColumns, kColumns, 1, 8, rp))
        .Save(dir + "/goes16-abi-c14-header");
  }
  return 0;
}
