// lrit_signalgen: coded soft symbols as an ideal demodulator would hand them to the channel
// decoder, made from transfer frames, for tests, benchmarks and demonstrations. Never
// linked into a shipped program.
//
// The transmit chain of the LRIT/HRIT downlinks (CCSDS 131.0-B-3), one function a stage:
//
//   892-byte frames (VCDUs)
//     -> Reed-Solomon (255,223), interleave 4, dual basis: a 1020-byte codeblock (coding/)
//     -> pseudo-randomizer over the codeblock (coding/)
//     -> the attached sync marker 1A CF FC 1D in front: a 1024-byte CADU          Cadus()
//     -> NRZ-M when the downlink uses it (a 1 bit toggles the level)
//     -> convolutional code K = 7, r = 1/2, G1 = 171 then G2 = 133 (octal), no
//        inversion; our own bit-serial encoder, independent of coding/            CodedBits()
//     -> BPSK (0 -> +A, 1 -> -A), the optional 180-degree phase inversion,
//        white Gaussian noise and int8 quantization                               SoftSymbols()
//
// Noise convention: Es/N0 per coded symbol, real-valued noise of variance N0/2 per symbol,
// Es = A^2: sigma^2 = A^2 / (2 Es/N0). The default amplitude A = 32 leaves room for 4.2
// sigma of noise at 0 dB Es/N0 before clipping at +-127 (1 symbol in 75,000 clips there)
// while a symbol's quantization step stays 1/22 of sigma: the soft information of 8-bit
// symbols is kept down to -2 dB and below.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "coding/soft_symbols.h"

namespace signalgen {

inline constexpr size_t kFrameSize = 892;      // a VCDU: header, M_PDU header, packet zone
inline constexpr size_t kCodeblockSize = 1020;  // RS interleave 4: 892 data + 128 parity
inline constexpr size_t kCaduSize = 1024;       // marker + codeblock
inline constexpr int kInterleave = 4;
inline constexpr uint8_t kSyncMarker[4] = {0x1A, 0xCF, 0xFC, 0x1D};

struct soft_options {
  lrit::coding::line_code code = lrit::coding::line_code::nrz_l;
  bool nrzm_level = false;     // NRZ-M: the level before the first marker's first bit
  bool invert = false;         // 180-degree phase: every symbol negated
  double esn0_db = INFINITY;   // Es/N0 per coded symbol; infinite or NaN: no noise
  double amplitude = 32.0;     // A, in int8 steps
  uint64_t seed = 1;           // noise and leading symbols
  // Coded symbols of random line bits before the first marker (the receiver joins a
  // stream already running: sync has to search, and with an odd count pair the symbols
  // anew). The convolutional code runs on through them into the first CADU.
  size_t lead_symbols = 0;
};

// The options for a downlink's line code, the rest at their defaults.
soft_options OptionsFor(const lrit::coding::downlink& link);

// 1024-byte CADUs, one per frame: marker, then the randomized RS codeblock.
// `frames` holds frame_count * 892 bytes (or more; the rest is ignored).
std::vector<uint8_t> Cadus(std::span<const uint8_t> frames, size_t frame_count);

// The differential line code: level(i) = level(i-1) ^ bit(i), level(-1) = `level`. Bits
// are 0/1 bytes. And its inverse.
std::vector<uint8_t> NrzmEncode(std::span<const uint8_t> bits, bool level);
std::vector<uint8_t> NrzmDecode(std::span<const uint8_t> levels, bool level);

// K = 7, r = 1/2 convolutional encoding of 0/1 bits from the all-zero state: two coded
// bits per bit, G1 (171 octal) first, then G2 (133 octal).
std::vector<uint8_t> ConvolutionalEncode(std::span<const uint8_t> bits);

// Bytes as bits, most significant first (0/1 per byte), and back.
std::vector<uint8_t> Unpack(std::span<const uint8_t> bytes);
std::vector<uint8_t> Pack(std::span<const uint8_t> bits);

// The coded bits (0/1, before BPSK) of the frames' CADUs, behind options.lead_symbols
// coded bits of random data; line code as `options` says. A modulator's input.
std::vector<uint8_t> CodedBits(std::span<const uint8_t> frames, size_t frame_count,
                               const soft_options& options);

// BPSK, phase, noise and quantization of coded bits: one int8 soft symbol per coded bit
// (coding/soft_symbols.h: positive for a 0 bit), rounded and clipped to +-127.
std::vector<int8_t> SoftSymbols(std::span<const uint8_t> coded_bits, const soft_options& options);

// Real frames of a downlink from the data kept with the tests (`data_dir`: tests/data):
// "gk2a-lrit": the first `count` of the 4,422 VCDUs of the GK-2A recording;
// "goes-hrit" and "goes-lrit": the real GOES-16 band 14 segment sent as the GOES-R
// downlinks send it (its header records, then each line Rice-compressed with the record's
// own parameters, one line a packet, through lrit_gen's multiplexer on virtual channel 1),
// the first `count` of its frames. Fewer when the data holds fewer (GK-2A: 4,422);
// empty when the files cannot be read or the name is not a downlink.
std::vector<uint8_t> RealFrames(std::string_view downlink, size_t count,
                                const std::filesystem::path& data_dir);

}  // namespace signalgen
