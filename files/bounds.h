// How much a file may grow: the downlink is untrusted, and a few header bytes must not be
// able to ask for gigabytes of disk.
#pragma once

#include <cstdint>

namespace lrit {

// Largest output of one file: the larger of twice and 16 MiB more than its headers
// announce (all header records, and the data field length; for Rice-compressed images
// the larger of that and the image as stored, lines x columns x bytes per sample).
uint64_t OutputBound(uint64_t header_bytes, uint64_t data_field_bits, bool compressed,
                     uint32_t bits_per_pixel, uint32_t columns, uint32_t lines);

// Zeros standing for failed Rice packets that a file may hold for each byte of its
// packets received: a failed packet is written as the zeros of its whole capacity, and
// this keeps a few bytes of header from asking for megabytes.
constexpr uint64_t ZERO_FILL_PER_BYTE = 64;

}  // namespace lrit
