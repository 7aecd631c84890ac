// libFuzzer target: the header-record walker as lrit-info drives it, and lrit-info's text
// and JSON reports. The input is the start of an LRIT file (its header area, perhaps with
// data behind it); every record the walk accepts is decoded and printed both ways. The
// input is copied into a buffer of exactly its size, so that a read past it stops the run
// under ASan.
//   fuzz-headers fuzz/headers/corpus
#include <cstdint>
#include <vector>

#include "info/info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  lrit::file_info info;
  info.path = "fuzz.lrit";
  lrit::InspectBytes(bytes, bytes.size(), info);
  const std::string text = lrit::InfoText(info);
  const std::string json = lrit::InfoJson(info);
  return text.empty() || json.empty() ? -1 : 0;
}
