// lrit-make-visible-disk: the made-up GOES-16 band 2 full disk of visible_disk.h as the
// 16 rebuilt segment files lrit-decode would leave in its output folder.
//
//   lrit-make-visible-disk FOLDER
//   lrit-products --products station-products --product-downscale 8 FOLDER
//
// Uses: the products' band 2 pictures in docs/.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "devtools/lritgen/visible_disk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lrit-make-visible-disk FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (int s = 0; s < lritgen::kDiskSegments; ++s) {
    const lritgen::Bytes file = lritgen::VisibleDiskSegment(s);
    const std::filesystem::path path =
        folder / ("OR_ABI-L2-CMIPF-M6C02_G16_s4321_" + std::string(s < 10 ? "00" : "0") +
                  std::to_string(s) + ".lrit");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::fprintf(stderr, "lrit-make-visible-disk: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
