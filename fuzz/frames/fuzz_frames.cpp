// libFuzzer target: arbitrary bytes, taken as back-to-back 1024-byte units, through the
// per-frame function into a scratch directory; the files left open are closed at the
// end of each input. Whatever the input, nothing may be created outside the output
// directory (fuzz/output_check.h checks it after every input).
#include <cstdint>
#include <cstring>

#include "channel/channel.h"
#include "demux/frame.h"
#include "files/files.h"
#include "fuzz/output_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_output::Start("fuzz-frames");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input starts from a zero table, as the program does: old buffer contents
  // would make a crash depend on the inputs run before it.
  std::memset(vcid, 0, sizeof vcid);
  fuzz_output::NewRun();
  Initialize();
  for (size_t off = 0; off + FRAME_SIZE <= size; off += FRAME_SIZE) {
    std::memcpy(&frame, data + off, FRAME_SIZE);
    Process_Frame();
  }
  Close_All_Files();
  fuzz_output::CheckAndEmpty();
  return 0;
}
