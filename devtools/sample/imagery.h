// Image content and Rice-compressed LRIT image files for the bundled sample recording
// and the decoder benchmark. Built on lrit_gen (packets and units) and libaec's encoder
// (CCSDS 121.0-B-2), so that what our decoder gives back can be checked against images
// that never went through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/lritgen/lritgen.h"

namespace sample {

using lritgen::Bytes;

struct Image {
  int columns = 0;
  int lines = 0;
  int bits = 8;                    // bits per sample, 1..16
  std::vector<uint32_t> samples;   // lines * columns, row by row
  const uint32_t* Line(int y) const { return samples.data() + static_cast<size_t>(y) * columns; }
};

// A synthetic infrared full-disc view of the Earth: cold space, a warm disc darkened
// towards the limb, latitude bands and fractal clouds. Deterministic for a given seed;
// it uses only IEEE-exact arithmetic (no libm calls), so every machine makes the same
// samples.
Image EarthDisc(int columns, int lines, int bits, uint32_t seed);

// Rice compression parameters as the LRIT mission-specific header type 131 carries them.
struct RiceParams {
  uint16_t flags = 177;       // bit 5: unit-delay preprocessing, bit 4: MSB-first samples
  int pixels_per_block = 32;  // J
  int lines_per_packet = 1;
};

// One packet's coded data: `count` lines of `columns` samples, each line padded to a
// whole number of blocks by repeating its last sample and coded as one reference sample
// interval (libaec aec_buffer_encode, rsi = ceil(columns / J)).
Bytes RiceEncodeLines(const uint32_t* lines, int columns, int count, int bits,
                      const RiceParams& params);

// Samples as the decompressor stores them: 1 byte each up to 8 bits, 2 bytes up to 16
// bits, in the byte order that bit 4 of the Rice flags asks for.
Bytes StoredSamples(const uint32_t* samples, size_t count, int bits, bool msb_first);

// One LRIT file ready for packetizing, and the file the receiver should rebuild from it.
struct LritFileParts {
  std::string name;
  std::vector<Bytes> segments;  // for lritgen::PacketizeSegments: header area, then data
  Bytes expected;               // the rebuilt file: header records, then the stored samples
};

// An image file (LRIT file type 0) whose lines travel Rice-compressed, `lines_per_packet`
// lines per packet, behind a first packet that carries the header records alone.
LritFileParts CompressedImageFile(std::string_view name, const Image& image,
                                  const RiceParams& params);

// An uncompressed image file (16-bit samples are stored MSB first), split into packets
// of the largest size the downlink uses; the receiver rebuilds it byte for byte.
LritFileParts UncompressedImageFile(std::string_view name, const Image& image);

// A text file (LRIT file type 2) sent as one unsegmented packet.
LritFileParts TextFile(std::string_view name, std::string_view text);

}  // namespace sample
