// What a file that is not a raster image becomes: text as .txt, EMWIN files unpacked from
// their zip, NWS pictures in their own format, DCS files as received with a JSON of their
// header, anything else kept as .lrit with its lrit-info JSON beside it. Pure functions
// over the file's bytes; where the outputs land is the layout's business.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "headers/headers.h"

namespace lrit::products {

// One file to write for a received file.
struct other_output {
  // The extension to give the product, without the dot ("txt", "dcs", "json", "lrit",
  // "gif"); for a member of a zip its whole (safe) member name, so that it is kept as a
  // suffix: "A_WDUS52KMOB011915_C_KWIN_20190301191500_123456-2-FFWMOBAL.TXT".
  std::string ext;
  std::string bytes;
  // "text", "emwin", "nws-image", "dcs", "dcs-header-json", "other", "other-json".
  std::string kind;
  // Added beside the three above: an EMWIN text (".TXT"), many a minute; written only
  // when the settings ask for EMWIN text.
  bool emwin_text = false;

  bool operator==(const other_output&) const = default;
};

// How much a zip may unpack to: an EMWIN zip holds a few small files, so anything beyond
// these is damage or a zip bomb and fails rather than filling memory or the disk.
struct unzip_limits {
  uint64_t member_bytes = 16 << 20;  // one member, unpacked
  uint64_t total_bytes = 64 << 20;   // all members together
  uint64_t members = 1000;
};

// Whether the image assembler takes the file: an image (file type 0) with an image
// structure record whose data are pixels (not a GIF, JPEG or PNG of its own, nor in a
// compression of NOAA's other than none or Rice). `file` is the whole LRIT file,
// `headers` what ParseHeaders made of it.
bool IsRasterImage(std::span<const uint8_t> file, const lrit_headers& headers);

// Whether the file's outputs are the members of a zip (a text or EMWIN file whose data
// field is a zip): each then keeps its own name.
bool UnpacksZip(std::span<const uint8_t> file, const lrit_headers& headers);

// The outputs for a file the image assembler does not take (see IsRasterImage):
//   text (file type 2)      its data field as .txt ("text"); a zip: each member
//   EMWIN (file type 214)   a zip: each member ("emwin"); otherwise the data field with
//                           the extension of the file's name ("emwin")
//   a GIF, JPEG or PNG      the data field as .gif/.jpg/.png ("nws-image")
//   DCS (file type 130)     the data field as .dcs ("dcs") and DcsHeaderJson as .json
//                           ("dcs-header-json")
//   anything else           the whole file as .lrit ("other") and its lrit-info --json
//                           report as .json ("other-json")
// Fails, naming the file, when a zip cannot be unpacked or unpacks to more than `limits`.
Result<std::vector<other_output>> OtherOutputs(std::span<const uint8_t> file,
                                               const lrit_headers& headers,
                                               const unzip_limits& limits = {});

// Every member of the zip in `zip`, in the archive's order, as (safe file name, bytes);
// directories are skipped, path parts of member names dropped, and a name met twice gets
// "_2", "_3", ... before its extension. Fails on a damaged or encrypted zip and when the
// zip exceeds `limits` (counted while unpacking, whatever the zip says of its sizes).
Result<std::vector<std::pair<std::string, std::string>>> UnzipMembers(
    std::span<const uint8_t> zip, const unzip_limits& limits = {});

// A NWS text's AWIPS identifier (product category and office, "FFWMOB"): the line after
// the text's WMO abbreviated heading ("WUUS54 KMOB 011915", WMO-No. 386: T1T2A1A2ii CCCC
// YYGGgg, after an optional "ZCZC" or sequence line), or else the EMWIN name's last field
// ("...-FFWMOBAL.TXT": AWIPS identifier and state); empty when neither has one.
std::string AwipsIdentifier(std::string_view text, std::string_view name);

// The header of a DCS file (the data field of an LRIT file of type 130) as one JSON
// object (see other_files.cpp for the fields): the fields that can be read, and the
// header's bytes in hex whatever they are.
std::string DcsHeaderJson(std::span<const uint8_t> dcs_file);

}  // namespace lrit::products
