// CRC-16/CCITT-FALSE, the error control word at the end of every LRIT source packet's data
// field: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lrit {

// The CRC of `n` bytes at `data` ("123456789" gives 0x29B1). Every complete packet is
// checked, so this runs over nearly every byte received: on x86-64 processors with
// carry-less multiplication (PCLMULQDQ), and on 64-bit ARM processors with polynomial
// multiplication (PMULL), it folds 16 bytes per step, elsewhere it takes Crc16Portable's
// way.
uint16_t Crc16(const uint8_t* data, size_t n);

// The same CRC with tables only (eight bytes per step), on any processor.
uint16_t Crc16Portable(const uint8_t* data, size_t n);

}  // namespace lrit
