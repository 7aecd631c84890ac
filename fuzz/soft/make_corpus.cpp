// Writes fuzz-soft's seed corpus: a few real GK-2A frames as soft symbols, clean, noisy
// and inverted, in both line codes, each behind fuzz-soft's three bytes of settings.
//   fuzz-soft-corpus fuzz/soft/corpus
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devtools/signal/signalgen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Three frames: a verified lock needs two markers, and the third CADU is cut short.
  const std::vector<uint8_t> frames = signalgen::RealFrames("gk2a-lrit", 3, LRIT_TEST_DATA_DIR);
  struct seed {
    const char* name;
    lrit::coding::line_code code;
    double esn0_db;
    bool invert;
    unsigned piece;
  };
  const seed seeds[] = {
      {"nrzl-clean", lrit::coding::line_code::nrz_l, INFINITY, false, 0},
      {"nrzl-noisy-inverted", lrit::coding::line_code::nrz_l, 1, true, 1000},
      {"nrzm-clean-pieces", lrit::coding::line_code::nrz_m, INFINITY, false, 7},
  };
  for (const seed& s : seeds) {
    signalgen::soft_options options;
    options.code = s.code;
    options.esn0_db = s.esn0_db;
    options.invert = s.invert;
    options.lead_symbols = 100;
    std::vector<int8_t> soft = signalgen::SoftSymbols(signalgen::CodedBits(frames, 3, options), options);
    soft.resize(soft.size() - 9000);
    std::ofstream out(dir / s.name, std::ios::binary);
    const char head[3] = {static_cast<char>(s.code == lrit::coding::line_code::nrz_m ? 1 : 0),
                          static_cast<char>(s.piece >> 8), static_cast<char>(s.piece & 0xFF)};
    out.write(head, 3);
    out.write(reinterpret_cast<const char*>(soft.data()), static_cast<std::streamsize>(soft.size()));
  }
  return 0;
}
