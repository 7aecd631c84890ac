#include "rice/RiceDecompression.h"
// STUB: replaced by the real implementation.
CRiceDecompression::CRiceDecompression(int32_t, int32_t, int32_t, int32_t, int32_t) : CPacketDecompression(0) {}
CRiceDecompression::~CRiceDecompression() {}
bool CRiceDecompression::DecompressPacket(const uint8_t*, int32_t) { return false; }
