// Writes the seed corpus of fuzz-config: the defaults as --print-config writes them and
// settings files that set every kind of value.
//   fuzz-config-corpus fuzz/config/corpus
#include <filesystem>
#include <fstream>
#include <string>

#include "products/config.h"

namespace {

void Write(const std::filesystem::path& dir, const char* name, const std::string& text) {
  std::ofstream(dir / name, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  std::filesystem::create_directories(dir);
  using lrit::products::products_config;
  Write(dir, "defaults", lrit::products::ConfigText(products_config{}));
  products_config c;
  c.layout = "{year}/{month}/{day}/{hour}{minute}{second}_{satellite}_{CHANNEL}.{ext}";
  c.other_layout = "other/{filename}.{ext}";
  c.image_format = "jpeg";
  c.jpeg_quality = 75;
  c.downscale = 4;
  c.segment_timeout_seconds = 12.5;
  c.enhance = false;
  c.ir_gradient = {{180, 255, 255, 255}, {240, 0, 0, 255}, {330, 0, 0, 0}};
  c.wv_gradient = {{200, 0, 80, 0}, {260, 200, 200, 200}};
  c.stretch_low_percent = 1;
  c.stretch_high_percent = 99;
  c.visible_gamma = 1;
  c.emwin_text = true;
  c.satellites = {"goes16", "gk2a"};
  c.regions = {"fd", "m1"};
  c.channels = {"ch02", "ch13", "ir105"};
  c.product_ids = {16, 65535};
  Write(dir, "every-setting", lrit::products::ConfigText(c));
  // Short files a user writes by hand: tables, dotted keys, inline tables, other TOML.
  Write(dir, "hand-written",
        "# settings\nlayout = 'x/{date}/{stamp}.{ext}'\njpeg_quality = 0x50\n"
        "ir_gradient = [ { value = 1e2, color = \"#AbCdEf\" }, { value = +inf, colour = \"#000000\" } ]\n"
        "satellites = [ \"\"\"goes\n16\"\"\", 'gk2a', ]\n");
  Write(dir, "wrong-types",
        "downscale = 2.5\nenhance = \"yes\"\nproduct_ids = [1, -1]\n[table]\na.b.c = 1\n"
        "regions = [[\"fd\"]]\nstamp = 1979-05-27T07:32:00Z\n");
  return 0;
}
