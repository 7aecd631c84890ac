/*
 * Keeps the output buffer, its published size and the running totals for a decoder whose actual
 * work is in the derived class's DecompressPacket. That method has to call SetSize before it
 * returns, since Decompress adds Size() to the totals.
 */
#include "rice/PacketDecompression.h"

#include <cstddef>

namespace lrit::rice_detail {
namespace {

// A negative capacity can only come from a faulty derived class; it gets an empty
// buffer rather than a failed allocation.
size_t BufferBytes(int32_t capacity) {
  // Widened before multiplying: a capacity of 600,000,000 needs 2,400,000,000 bytes, more than
  // int32_t holds.
  return capacity > 0 ? 4 * static_cast<size_t>(capacity) : 0;
}

}  // namespace
}  // namespace lrit::rice_detail

CPacketDecompression::CPacketDecompression(int32_t capacity)
    : CPacketDecompression(capacity, nullptr) {}

CPacketDecompression::CPacketDecompression(int32_t capacity, uint8_t* buffer)
    : m_buffer(buffer != nullptr ? buffer : new uint8_t[lrit::rice_detail::BufferBytes(capacity)]),
      m_capacity(capacity > 0 ? capacity : 0),
      m_size(0),
      m_totalIn(0),
      m_totalOut(0),
      m_ownsBuffer(buffer == nullptr) {}

CPacketDecompression::~CPacketDecompression() {
  if (m_ownsBuffer) delete[] m_buffer;
}

bool CPacketDecompression::Decompress(const uint8_t* input, int32_t length) {
  // A failed packet leaves the totals alone even when Size() is not zero: CRiceDecompression then
  // publishes its full capacity, zeroed.
  if (!DecompressPacket(input, length)) {
    return false;
  }
  m_totalIn += length;
  m_totalOut += Size();
  return true;
}

uint8_t* CPacketDecompression::Ptr() { return m_buffer; }

int32_t CPacketDecompression::Size() { return m_size; }

int32_t CPacketDecompression::Capacity() { return m_capacity; }

int32_t CPacketDecompression::TotalIn() { return m_totalIn; }

int32_t CPacketDecompression::TotalOut() { return m_totalOut; }

void CPacketDecompression::SetSize(int32_t size) {
  if (size > m_capacity) {
    m_size = m_capacity;
  } else if (size < 0) {
    m_size = 0;
  } else {
    m_size = size;
  }
}
