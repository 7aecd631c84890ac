// Reed-Solomon (255,223) as CCSDS 131.0-B-3 section 4 defines it for telemetry: 32 parity
// symbols (corrects t = 16 errors per codeword), field GF(2^8) of x^8 + x^7 + x^2 + x + 1,
// generator roots alpha^(11 j) for j = 112..143, symbols on the wire in the dual
// (Berlekamp) basis of CCSDS 101.0-B-6 Annex A, and interleaving depth I = 1..5: byte k of
// a codeblock belongs to codeword k % I (the LRIT/HRIT downlinks use I = 4, a 1020-byte
// codeblock behind each attached sync marker).
//
// The decoder corrects errors and erasures (2 * errors + erasures <= 32 per codeword). It
// first tries errors alone; only a codeword that fails that is decoded again with the
// erasures given, so that flags on bytes that were right never cost a codeword the
// redundancy that would have found its errors, and more than 32 flags cannot fail a
// codeword that errors-only decoding corrects. A locator whose number of roots in the
// field differs from its degree, or a corrected codeword whose syndromes are not all
// zero, is a failure: the codeword is left as received.
//
// Erasures spend the redundancy that would otherwise check the result: with E erasures
// and e errors found, a word beyond the code (errors the flags missed) still decodes to
// some codeword with probability about C(255 - E, e) 255^e / 256^(32 - E), 1 at E = 32,
// 0.87 at E = 30, 0.39 at E = 28, 0.03 at E = 24 (measured with every flag on a wrong
// byte and 17 errors unflagged: what the formula says). So an errors-and-erasures result is taken only when it
// leaves `reserve` parity symbols unspent, 2 e + E <= 32 - reserve: with the default 4,
// such a word passes as good with probability below 1e-9; 0 takes the code's whole
// capability (32 erasures), for a caller that checks the result another way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lrit::coding {

inline constexpr size_t RS_PARITY = 32;   // parity symbols per codeword
inline constexpr size_t RS_DATA = 223;    // data symbols per codeword
inline constexpr size_t RS_N = 255;       // symbols per codeword
inline constexpr int RS_MAX_INTERLEAVE = 5;
inline constexpr unsigned RS_ERASURE_RESERVE = 4;  // parity symbols erasure decoding leaves unspent

struct rs_outcome {
  bool ok = false;          // every codeword decoded (the block corrected in place)
  unsigned corrected = 0;   // symbols corrected over all codewords (errors and erasures that were wrong)
  unsigned failed_codewords = 0;
};

// Decodes in place a codeblock of 255 * interleave bytes (interleaved data first, then
// interleaved parity). `erased`: empty, or one byte per byte of the block, non-zero where
// that byte is unreliable (an erasure). When a codeword cannot be corrected, ok is false
// and that codeword's bytes are left as received (the others are corrected); no frame from
// such a block may be passed on as good. Any other size of block (or of a non-empty
// `erased`), or an interleave outside 1..5, returns ok = false and touches nothing.
rs_outcome DecodeCodeblock(std::span<uint8_t> block, int interleave,
                           std::span<const uint8_t> erased = {});
// The same with the parity symbols an errors-and-erasures result must leave unspent
// (0: 2 e + E <= 32, the code's whole capability; 32 or more: no erasures used).
rs_outcome DecodeCodeblock(std::span<uint8_t> block, int interleave,
                           std::span<const uint8_t> erased, unsigned reserve);

// Fills the parity of a codeblock whose first 223 * interleave bytes hold the data (dual
// basis). Wrong sizes or interleaves leave the block as it is.
void EncodeCodeblock(std::span<uint8_t> block, int interleave);

}  // namespace lrit::coding
