// CRC-16/CCITT-FALSE, the error control word at the end of every LRIT source packet's data
// field: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of `n` bytes at `data` ("123456789" gives 0x29B1).
uint16_t Crc16(const uint8_t* data, size_t n);
