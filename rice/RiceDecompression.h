// CCSDS 121.0 lossless (Rice) decompressor for one source packet of image data.
#pragma once

#include <cstdint>

#include "rice/PacketDecompression.h"

class CRiceDecompression : public CPacketDecompression {
 public:
  CRiceDecompression(int32_t flags, int32_t bitsPerPixel, int32_t pixelsPerBlock,
                     int32_t pixelsPerLine, int32_t linesPerPacket);
  ~CRiceDecompression() override;

  bool DecompressPacket(const uint8_t* input, int32_t length) override;
};
