// fuzz-reed-solomon-corpus DIR: the seed inputs of fuzz-reed-solomon (see its input layout):
// clean blocks of each interleave, 16 errors in a codeword, errors and erasures at the
// bound, 32 erasures with nothing kept, beyond the code, and the shapes to refuse.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seed(int interleave_byte, int reserve, size_t data_bytes, uint32_t fill) {
  Bytes b = {static_cast<uint8_t>(interleave_byte), static_cast<uint8_t>(reserve)};
  for (size_t i = 0; i < data_bytes; ++i) {
    fill = fill * 1103515245u + 12345u;
    b.push_back(static_cast<uint8_t>(fill >> 16));
  }
  return b;
}

// `count` damage steps on codeword `c` of interleave `depth`, flagged or not.
void Damage(Bytes& b, int depth, int c, int count, bool flag, int first = 0) {
  for (int i = 0; i < count; ++i) {
    const int position = c + depth * (first + 7 * i % 255);
    b.push_back(static_cast<uint8_t>(position >> 8));
    b.push_back(static_cast<uint8_t>(position));
    b.push_back(static_cast<uint8_t>((flag ? 0x80 : 0) | (1 + i % 127)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-reed-solomon-corpus DIR\n");
    return 2;
  }
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (int depth = 1; depth <= 5; ++depth)
    seeds.emplace_back("clean-" + std::to_string(depth), Seed(depth - 1, 4, 223 * depth, depth));
  Bytes b = Seed(3, 4, 892, 7);
  Damage(b, 4, 1, 16, false);
  seeds.emplace_back("sixteen-errors", b);
  b = Seed(3, 4, 892, 8);
  Damage(b, 4, 0, 20, true);
  Damage(b, 4, 0, 4, false, 3);
  seeds.emplace_back("errors-and-erasures", b);
  b = Seed(0, 0, 223, 9);
  Damage(b, 1, 0, 32, true);
  seeds.emplace_back("thirty-two-erasures", b);
  b = Seed(3, 4, 892, 10);
  Damage(b, 4, 2, 30, true);
  Damage(b, 4, 2, 17, false, 1);
  seeds.emplace_back("beyond-the-code", b);
  seeds.emplace_back("shape-interleave-0", Seed(250, 4, 300, 11));
  seeds.emplace_back("shape-short", Seed(254, 4, 1019, 12));
  for (const auto& [name, bytes] : seeds) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
