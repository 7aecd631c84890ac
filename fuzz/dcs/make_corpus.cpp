// Writes the seed corpus of fuzz-dcs: DCS files with a header as NOAA's LRIT DCS file
// format lays it out (name, size, source, type, spare, CRC-32), and damaged ones.
//   fuzz-dcs-corpus fuzz/dcs/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// CRC-32 of ISO 3309 (reflected polynomial 0xEDB88320), the header's own check.
uint32_t Crc32(const std::string& b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : b) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Padded(const std::string& s, size_t n, char pad = ' ') {
  std::string p = s.substr(0, n);
  p.resize(n, pad);
  return p;
}

// A DCS file: the 64-byte header over `body`, its size field `size` (the whole file's
// size when empty).
std::string Dcs(const std::string& name, const std::string& body, std::string size = "") {
  if (size.empty()) size = std::to_string(64 + body.size());
  std::string h = Padded(name, 32) + Padded(size, 8) + Padded("NSOF", 4) + Padded("DCSH", 4) +
                  std::string(12, ' ');
  const uint32_t crc = Crc32(h);
  for (int i = 0; i < 4; ++i) h += static_cast<char>(crc >> (8 * i));
  return h + body;
}

void Write(const std::filesystem::path& dir, const char* name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  std::filesystem::create_directories(dir);
  const std::string message =
      "CE42D0B619060191500G44+0NN163EXE00256\"GAUGE 3.21 BATT 12.9\"\r\n";
  Write(dir, "header-and-message", Dcs("pH-19060191500", message));
  Write(dir, "size-disagrees", Dcs("pH-19060191500", message, "99999999"));
  Write(dir, "size-not-digits", Dcs("pH-19060191500", message, "12a4"));
  Write(dir, "name-not-ascii", Dcs(std::string("pH\x01\xff-1906", 9), message));
  Write(dir, "nul-padded", Dcs(std::string("pH-1", 4) + std::string(28, '\0'), message));
  Write(dir, "header-only", Dcs("pH-19060191500", ""));
  Write(dir, "shorter-than-header", Dcs("pH-19060191500", "").substr(0, 40));
  return 0;
}
