#include "rice/PacketDecompression.h"
// STUB: replaced by the real implementation.
CPacketDecompression::CPacketDecompression(int32_t capacity)
    : m_buffer(nullptr), m_capacity(capacity), m_size(0), m_totalIn(0), m_totalOut(0) {}
CPacketDecompression::~CPacketDecompression() {}
bool CPacketDecompression::Decompress(const uint8_t* input, int32_t length) { return DecompressPacket(input, length); }
uint8_t* CPacketDecompression::Ptr() { return m_buffer; }
int32_t CPacketDecompression::Size() { return m_size; }
int32_t CPacketDecompression::Capacity() { return m_capacity; }
int32_t CPacketDecompression::TotalIn() { return m_totalIn; }
int32_t CPacketDecompression::TotalOut() { return m_totalOut; }
void CPacketDecompression::SetSize(int32_t size) { m_size = size; }
