// fuzz-rice: arbitrary Rice parameters and packet bytes through the decompressor, the
// way file output drives it: construct, Decompress, read Ptr and Size, destroy.
//
// Input: 6 bytes that choose the parameters (see Parameters), then the packet.
//   fuzz-rice fuzz/rice/corpus
// The seed corpus is made by fuzz-rice-corpus (fuzz-rice-corpus fuzz/rice/corpus).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rice/RiceDecompression.h"
#include "fuzz_rice_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzz_rice::kHeaderBytes) {
    return 0;
  }
  const fuzz_rice::Parameters p = fuzz_rice::Decode(data);
  const uint8_t* packet = data + fuzz_rice::kHeaderBytes;
  const int32_t length = static_cast<int32_t>(size - fuzz_rice::kHeaderBytes);

  CRiceDecompression rice(p.flags, p.bitsPerPixel, p.pixelsPerBlock, p.pixelsPerLine,
                          p.linesPerPacket);
  const int32_t capacity = rice.Capacity();
  if (capacity < 0 || capacity > CRiceDecompression::MAX_CAPACITY) {
    std::abort();
  }
  const bool ok = rice.Decompress(packet, length);
  const int32_t out = rice.Size();
  if (out < 0 || out > capacity) {
    std::abort();
  }
  if (!ok) {
    // A failed packet is Capacity zero bytes.
    if (out != capacity) {
      std::abort();
    }
    const uint8_t* bytes = rice.Ptr();
    if (out > 0 && (bytes[0] != 0 || std::memcmp(bytes, bytes + 1, out - 1) != 0)) {
      std::abort();
    }
  } else if (rice.TotalIn() != length || rice.TotalOut() != out) {
    std::abort();
  }
  return 0;
}
