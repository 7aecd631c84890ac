// CCSDS 121.0 lossless (Rice) decompressor for one source packet of image data.
#pragma once

#include <cstdint>

#include "rice/PacketDecompression.h"

class CRiceDecompression : public CPacketDecompression {
 public:
  // flags: the Rice flags word of the LRIT Rice compression record; bit 4 asks for the
  // most significant byte first, bit 5 for the unit-delay predictor. The other values
  // are bits per pixel n, pixels per block J, pixels per line P and lines per packet.
  CRiceDecompression(int32_t flags, int32_t bitsPerPixel, int32_t pixelsPerBlock,
                     int32_t pixelsPerLine, int32_t linesPerPacket);
  // The same, decoding into the caller's `buffer` of 4 x CapacityFor(...) bytes (see
  // CPacketDecompression).
  CRiceDecompression(int32_t flags, int32_t bitsPerPixel, int32_t pixelsPerBlock,
                     int32_t pixelsPerLine, int32_t linesPerPacket, uint8_t* buffer);
  ~CRiceDecompression() override;

  bool DecompressPacket(const uint8_t* input, int32_t length) override;

  // Largest capacity (bytes of output per packet) a header may ask for. Sixteen lines of
  // the widest decodable line (65536 samples of 4 bytes) fit; anything larger gets no
  // output at all rather than an allocation the size of the header's whim.
  static constexpr int32_t MAX_CAPACITY = 4 * 1024 * 1024;

  // The capacity an object built with these parameters gets: stored bytes per packet
  // (bytes per sample x pixels per line x lines per packet), or 0 when the parameters
  // cannot be decoded or ask for more than MAX_CAPACITY.
  static int32_t CapacityFor(int32_t bitsPerPixel, int32_t pixelsPerLine, int32_t linesPerPacket);

  // Whether packets coded with these parameters can be decoded at all: 1 to 32 bits per
  // sample, an even block size of 2 to 64 pixels, and a line that fits the line buffer.
  // An object built with other values fails every packet.
  static bool Decodable(int32_t bitsPerPixel, int32_t pixelsPerBlock, int32_t pixelsPerLine);

 protected:
  void BuildTables();
  int32_t DecodePacket();
  int32_t WriteSamples(const uint32_t* values, uint8_t* out);
  void WriteSamplesNN(const uint32_t* values, int32_t count);

  bool m_msbFirst;
  int32_t m_inLength;
  const uint8_t* m_inPtr;
  int32_t m_bitsPerPixel;
  int32_t m_pixelsPerBlock;
  int32_t m_pixelsPerLine;
  int32_t m_linesPerPacket;
  int32_t m_nnPreprocess;
  int32_t m_blocksPerLine;
  int32_t m_bytesPerSample;
  int32_t m_noCompressionId;
  uint32_t m_maxSample;
  uint8_t* m_outPtr;
  uint8_t m_secondExtA[36];
  uint8_t m_secondExtB[36];
  int32_t m_leadingZeros[256];
};
