// The pseudo-randomizer of CCSDS 131.0-B-3 section 10: h(x) = x^8 + x^7 + x^5 + x^3 + 1,
// all ones at the start of each codeblock, XORed with the bytes behind the attached sync
// marker (the 1020-byte codeblock of the LRIT/HRIT downlinks) so that the transmitted
// stream has enough transitions for bit synchronization. The sequence repeats every 255
// bits, so as bytes every 255 bytes: FF 48 0E C0 9A 0D 70 BC ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lrit::coding {

inline constexpr size_t RANDOMIZER_PERIOD = 255;  // bytes

// XORs `bytes` with the sequence from its start: derandomizes a received codeblock and,
// being its own inverse, randomizes one for transmission.
void Derandomize(std::span<uint8_t> bytes);

// The sequence's byte `index` (any index; it wraps at the period).
uint8_t RandomizerByte(size_t index);

}  // namespace lrit::coding
