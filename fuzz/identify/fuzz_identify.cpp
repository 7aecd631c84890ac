// fuzz-identify: what a product is (Identify, over the header area the products read
// from a finished file) and where it goes (ExpandLayout with the default layouts).
//
// Input:
//   byte 0      bits 0-2: the extension, one of png jpg txt json dcs lrit "" or, for 7,
//               the bytes of byte 9's length after it (a zip member's extension comes
//               from its name); bit 3 set: the product's own name is the annotation
//               (otherwise it has none and the layout names it by what it is)
//   bytes 1-8   the time the file was received, big-endian milliseconds since 1970
//   byte 9      the extension's length when bits 0-2 say 7
//   then        the extension's bytes, then the header area (the start of an LRIT file)
// Checks: satellite, region and channel are non-empty lower-case letters, digits and
// '-'; the expanded path is relative, never climbs ("." and ".." are no part of it) and
// each '/'-separated part is one safe file name, unchanged by SafeFileName.
//   fuzz-identify fuzz/identify/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/names.h"
#include "headers/headers.h"
#include "products/config.h"
#include "products/identify.h"
#include "products/layout.h"

namespace {

constexpr size_t kFixed = 10;

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz-identify: %s %s\n", what, detail.c_str());
  std::abort();
}

void CheckWord(const std::string& word) {
  if (word.empty()) Fail("an empty path word");
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) Fail("a path word of", word);
  }
}

void CheckPath(const std::string& path) {
  if (path.empty()) Fail("an empty path");
  if (path.front() == '/' || path.back() == '/') Fail("a path that starts or ends in '/':", path);
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") Fail("a path climbing or with an empty part:", path);
    if (part.find('\\') != std::string::npos) Fail("a backslash in a part:", path);
    if (lrit::SafeFileName(part) != part) Fail("a part that is not a safe file name:", path);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kFixed) return 0;
  static const char* const kExtensions[] = {"png", "jpg", "txt", "json", "dcs", "lrit", ""};
  const uint8_t flags = data[0];
  int64_t received_ms = 0;
  for (int i = 1; i <= 8; ++i) received_ms = static_cast<int64_t>(static_cast<uint64_t>(received_ms) << 8 | data[i]);
  size_t at = kFixed;
  std::string ext;
  if ((flags & 7) == 7) {
    const size_t n = std::min<size_t>(data[9], size - at);
    ext.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  } else {
    ext = kExtensions[flags & 7];
  }

  lrit::products::header_area area;
  area.bytes.assign(data + at, data + size);
  lrit::ParseHeaders(area.bytes, area.headers);
  lrit::products::product_identity id = lrit::products::Identify(area, received_ms);
  CheckWord(id.satellite);
  CheckWord(id.region);
  CheckWord(id.channel);
  if ((flags & 8) != 0) id.name = area.headers.annotation;

  const lrit::products::products_config defaults;
  for (const std::string* layout : {&defaults.layout, &defaults.other_layout}) {
    CheckPath(lrit::products::ExpandLayout(*layout, id, ext));
  }
  return 0;
}
