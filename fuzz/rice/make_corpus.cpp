// Writes the seed corpus of fuzz-rice: small packets coded by libaec for a spread of
// widths, block sizes, flags and image kinds, each behind its parameter bytes.
//   fuzz-rice-corpus fuzz/rice/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_rice_input.h"
#include "tests/support/rice_test_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  using rice_test::ImageKind;
  // Encode carries a row unchanged only with n from 1 to 32, j of 8, 16, 32 or 64, pixels below
  // 2048, lines below 32 and flags that fit one byte.
  struct Seed {
    int n, j, pixels, lines;
    int32_t flags;
    ImageKind kind;
  };
  const Seed seeds[] = {
      {8, 32, 300, 1, 177, ImageKind::kSmooth},   {8, 16, 100, 2, 48, ImageKind::kLowEntropy},
      {8, 8, 700, 1, 32, ImageKind::kFlat},       {8, 64, 90, 1, 0, ImageKind::kNoisy},
      {10, 16, 200, 1, 48, ImageKind::kSmooth},   {12, 32, 150, 2, 16, ImageKind::kLowEntropy},
      {16, 16, 64, 1, 48, ImageKind::kNoisy},     {16, 64, 1500, 1, 32, ImageKind::kFlat},
      {24, 32, 50, 1, 16, ImageKind::kSmooth},    {32, 8, 20, 1, 48, ImageKind::kSmooth},
      {3, 16, 120, 3, 32, ImageKind::kSmooth},    {1, 8, 64, 2, 0, ImageKind::kLowEntropy},
  };
  int index = 0;
  for (const Seed& s : seeds) {
    const std::vector<uint32_t> image =
        rice_test::MakeImage(s.kind, s.n, s.pixels, s.lines, 99u + index);
    const std::vector<uint8_t> coded =
        rice_test::EncodeWithLibaec(image, s.n, s.j, s.pixels, s.lines, s.flags);
    uint8_t header[fuzz_rice::kHeaderBytes];
    // Decode must give these values back. For 1500 pixels, bytes 3 and 4 become 5 and 220, and 5 *
    // 256 + 220 is 1500 again, as the cut to 11 bits leaves it whole.
    fuzz_rice::Encode({s.flags, s.n, s.j, s.pixels, s.lines}, header);
    char name[64];
    // The index keeps names apart even for rows with equal n, j and kind. The leading slash joins
    // the name to the directory, which must already exist because fopen does not create it.
    std::snprintf(name, sizeof name, "/seed-%02d-n%d-j%d-%s", index, s.n, s.j,
                  rice_test::KindName(s.kind));
    const std::string path = std::string(argv[1]) + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    // The header goes first, since the fuzz target takes the leading kHeaderBytes as parameters
    // and the rest as the packet.
    std::fwrite(header, 1, sizeof header, f);
    std::fwrite(coded.data(), 1, coded.size(), f);
    std::fclose(f);
    ++index;
  }
  return 0;
}
