// GK-2A-like files: the 7-byte segment record, and for the decryption tests image
// segments with a key header, encrypted by the generator through nettle with a test key,
// and recordings of them (the key files of both forms come from the generator).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"

namespace lrit_test {

// Test keys: never a real station's.
inline const lritgen::DesKey kTestKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
inline const lritgen::DesKey kOtherTestKey = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
inline const std::array<uint8_t, 6> kTestMac = {0x00, 0x1F, 0x29, 0x04, 0xC9, 0x05};
constexpr uint16_t kTestIndex = 112;

// GK-2A segment identification, header type 128, 7 bytes: segment (from 1), segments,
// first line.
inline lritgen::Bytes Gk2aSegment(int segment, int total, int first_line) {
  return lritgen::Record(128, lritgen::Bytes{static_cast<uint8_t>(segment), static_cast<uint8_t>(total),
                                             static_cast<uint8_t>(first_line >> 8),
                                             static_cast<uint8_t>(first_line)});
}

// One segment file of a GK-2A-like image whose data field is `data` (compression 2: a
// JPEG stream), with `key_number` in its key header, not encrypted.
inline lritgen::Bytes Gk2aImageSegment(const std::string& name, int columns, int lines,
                                       int segment, int total, uint32_t key_number,
                                       const lritgen::Bytes& data) {
  return lritgen::LritFile(
      0,
      {lritgen::ImageStructure(8, static_cast<uint16_t>(columns), static_cast<uint16_t>(lines), 2),
       lritgen::Annotation(name), lritgen::KeyHeader(key_number),
       Gk2aSegment(segment, total, 1 + (segment - 1) * lines)},
      data);
}

// The file as the satellite sends it: key number kTestIndex, data encrypted with `key`.
inline lritgen::Bytes Encrypted(const std::string& name, int columns, int lines, int segment,
                                int total, const lritgen::Bytes& data,
                                const lritgen::DesKey& key = kTestKey) {
  lritgen::Bytes f = Gk2aImageSegment(name, columns, lines, segment, total, kTestIndex, data);
  lritgen::EncryptDataField(f, key);
  return f;
}

// A recording (1024-byte units) of `files`, one after the other on VC 0.
inline lritgen::Bytes Recording(const std::vector<lritgen::Bytes>& files) {
  lritgen::Multiplexer mux;
  uint16_t seq = 0;
  uint16_t counter = 0;
  for (const lritgen::Bytes& f : files)
    for (const lritgen::Bytes& p : lritgen::PacketizeFile(f, 300, seq, counter++)) mux.Add(0, p);
  return lritgen::Concat(mux.DrainAll());
}

}  // namespace lrit_test
