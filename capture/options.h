// lrit-capture's command line. Every option is optional: without any the program captures
// from device 0 into the working directory, which suits the usual station of one receiver
// on one machine.
#pragma once

#include <cstdint>
#include <string>

#include "capture/products.h"
#include "common/cli.h"
#include "http/link_state.h"

namespace lrit {

struct capture_options {
  bool list = false;          // --list: list the devices instead of capturing
  std::string output_dir;     // empty: the working directory
  bool device_given = false;  // --device
  uint32_t device = 0;
  std::string description;    // --description; empty: not given
  std::string record;         // --record; empty: no recording
  std::string stats;          // --stats; empty: no JSON figures
  bool quiet = false;
  std::string keys;           // --keys: the station's GK-2A key file; empty: none
  std::string key_mac;        // --key-mac: the MAC address a key message is encrypted for
  std::string http;           // --http [HOST:]PORT; empty: no dashboard
  link_thresholds link;       // --no-input-after, --stalled-after
  product_arguments products;  // --products DIR and the products' settings, as given
};

// Reads the arguments (the outcome as common/cli.h says). Anything not understood is a usage
// error, told with the usage text; --help and --version win over --list.
cli_outcome<capture_options> ParseCaptureOptions(int argc, char** argv);

}  // namespace lrit
