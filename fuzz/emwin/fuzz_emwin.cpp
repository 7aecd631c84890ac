// fuzz-emwin: EMWIN zips (and zips sent as text files) through OtherOutputs, as the
// products unpack them with libzip.
//
// Input:
//   byte 0      bit 0 set: an EMWIN file (type 214), clear: a text file (type 2); bits
//               1-3: the bound on one member's bytes, 256 << n; bits 4-7: the bound on
//               members, 1 + n (the total bound is 4 members' worth)
//   then        the data field: a zip when it starts with PK\3\4
// The data field is wrapped in an LRIT header area naming the file, as it arrives.
// Checks: when it unpacks, every bound holds (members, bytes of each, bytes of all);
// each member's name is a single safe file name, no two alike; an EMWIN member is EMWIN
// text exactly when its name ends in .TXT. Small bounds keep a zip bomb's work small and
// reach the refusals.
//   fuzz-emwin fuzz/emwin/corpus
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/names.h"
#include "devtools/lritgen/lritgen.h"
#include "headers/headers.h"
#include "products/other_files.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz-emwin: %s\n", what);
  std::abort();
}

bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && lrit::SafeFileName(name) == name;
}

std::string LowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool emwin = (data[0] & 1) != 0;
  lrit::products::unzip_limits limits;
  limits.member_bytes = uint64_t{256} << ((data[0] >> 1) & 7);
  limits.total_bytes = 4 * limits.member_bytes;
  limits.members = 1 + (data[0] >> 4);

  const std::span<const uint8_t> field(data + 1, size - 1);
  const std::vector<uint8_t> file = lritgen::LritFile(
      emwin ? 214 : 2, {lritgen::Annotation("A_WDUS52KMOB011915_C_KWIN_20190301191500_123456.ZIP")},
      field);
  lrit::lrit_headers headers;
  if (!lrit::ParseHeaders(file, headers)) Fail("the wrapping header area does not parse");
  const bool zip = lrit::products::UnpacksZip(file, headers);

  const auto outputs = lrit::products::OtherOutputs(file, headers, limits);
  if (!outputs.ok()) {
    if (!zip) Fail("a file that is no zip failed");
    if (outputs.why().empty()) Fail("a failure without a reason");
    return 0;
  }
  if (!zip) {
    if (outputs.value().size() != 1 ||
        outputs.value()[0].bytes != std::string(field.begin(), field.end())) {
      Fail("a file that is no zip was not kept as it came");
    }
    return 0;
  }
  if (outputs.value().size() > limits.members) Fail("more members than the bound");
  uint64_t total = 0;
  std::set<std::string> names;
  for (const lrit::products::other_output& o : outputs.value()) {
    if (o.bytes.size() > limits.member_bytes) Fail("a member larger than the bound");
    total += o.bytes.size();
    if (!SafeName(o.ext)) {
      std::fprintf(stderr, "member name '%s'\n", o.ext.c_str());
      Fail("a member name that is not one safe file name");
    }
    if (!names.insert(o.ext).second) Fail("two members of one name");
    if (o.kind != (emwin ? "emwin" : "text")) Fail("a member of the wrong kind");
    if (o.emwin_text != (emwin && LowerExtension(o.ext) == "txt")) Fail("EMWIN text told wrong");
  }
  if (total > limits.total_bytes) Fail("more bytes than the bound");
  return 0;
}
