// fuzz-dcs: DCS files (file type 130) through OtherOutputs: the data field kept as .dcs
// and DcsHeaderJson's report of its 64-byte header as the .json beside it.
//
// Input: the data field of the DCS file. It is wrapped in an LRIT header area, as it
// arrives, and also handed to DcsHeaderJson alone in a buffer of exactly its size, so
// that a read past it stops the run.
// Checks: the outputs are the data field unchanged and a JSON object that parses, gives
// the data field's size and the header's bytes in hex, and gives either the header's
// fields (printable ASCII, a decimal size) or an error, never both.
//   fuzz-dcs fuzz/dcs/corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devtools/lritgen/lritgen.h"
#include "headers/headers.h"
#include "products/other_files.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz-dcs: %s\n", what);
  std::abort();
}

bool PrintableAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void CheckReport(const std::string& text, std::span<const uint8_t> dcs) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) Fail("the header report is not a JSON object");
  if (!j.contains("size") || j["size"] != dcs.size()) Fail("the report's size is not the file's");
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < std::min<size_t>(dcs.size(), 64); ++i) {
    hex += kHex[dcs[i] >> 4];
    hex += kHex[dcs[i] & 15];
  }
  if (!j.contains("header_hex") || j["header_hex"] != hex) Fail("the header's hex is not its bytes");
  if (j.contains("header") == j.contains("error")) Fail("both or neither of header and error");
  if (j.contains("header")) {
    if (dcs.size() < 64) Fail("header fields from a file shorter than the header");
    const nlohmann::json& h = j["header"];
    for (const char* key : {"file_name", "file_source", "file_type"}) {
      if (!h.contains(key) || !h[key].is_string() || !PrintableAscii(h[key].get<std::string>())) {
        Fail("a header field that is not printable ASCII");
      }
    }
    if (!h.contains("file_size") || !h["file_size"].is_number_unsigned()) Fail("a size that is no number");
    if (h["size_matches"] != (h["file_size"].get<uint64_t>() == dcs.size())) Fail("size_matches wrong");
    if (!h.contains("header_crc32") || h["header_crc32"] != hex.substr(120, 8)) Fail("the CRC field wrong");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> dcs(data, data + size);
  CheckReport(lrit::products::DcsHeaderJson(dcs), dcs);

  const std::vector<uint8_t> file =
      lritgen::LritFile(130, {lritgen::Annotation("pH-19060191500.dcs")}, dcs);
  lrit::lrit_headers headers;
  if (!lrit::ParseHeaders(file, headers)) Fail("the wrapping header area does not parse");
  const auto outputs = lrit::products::OtherOutputs(file, headers);
  if (!outputs.ok()) Fail("a DCS file failed");
  const auto& o = outputs.value();
  if (o.size() != 2 || o[0].kind != "dcs" || o[0].ext != "dcs" || o[1].kind != "dcs-header-json" ||
      o[1].ext != "json") {
    Fail("not the two outputs of a DCS file");
  }
  if (o[0].bytes != std::string(dcs.begin(), dcs.end())) {
    Fail("the DCS file was not kept as it came");
  }
  CheckReport(o[1].bytes, dcs);
  return 0;
}
