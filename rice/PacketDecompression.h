// Abstract decompressor of one source packet into a buffer it owns.
#pragma once

#include <cstdint>

class CPacketDecompression {
 public:
  // Allocates 4 x capacity bytes: a decoder may use the extra room while it works,
  // but never hands out more than capacity bytes.
  explicit CPacketDecompression(int32_t capacity);
  // The same, decoding into `buffer` (4 x capacity bytes, the caller's, which it keeps):
  // the output outlives the object, and a caller that decodes packet after packet into one
  // block of memory allocates nothing per packet. A null buffer means one of its own.
  CPacketDecompression(int32_t capacity, uint8_t* buffer);
  virtual ~CPacketDecompression();
  CPacketDecompression(const CPacketDecompression&) = delete;
  CPacketDecompression& operator=(const CPacketDecompression&) = delete;

  // Decodes one packet; updates the running totals only when it succeeds.
  virtual bool Decompress(const uint8_t* input, int32_t length);
  virtual uint8_t* Ptr();
  virtual int32_t Size();
  virtual int32_t Capacity();
  virtual int32_t TotalIn();
  virtual int32_t TotalOut();
  virtual bool DecompressPacket(const uint8_t* input, int32_t length) = 0;

 protected:
  // Publishes the output size, clamped to 0 .. m_capacity.
  void SetSize(int32_t size);

  uint8_t* m_buffer;
  int32_t m_capacity;
  int32_t m_size;
  int32_t m_totalIn;
  int32_t m_totalOut;
  bool m_ownsBuffer;
};
