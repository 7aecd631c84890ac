// fuzz-reed-solomon: damaged Reed-Solomon codeblocks through DecodeCodeblock (coding/).
//
// Input:
//   byte 0      interleave: 1 + byte % 5; 250 and above a shape the decoder must refuse
//               (interleave 0 or 6, or a block one byte short)
//   byte 1      the parity symbols erasure decoding keeps unspent: byte % 34 (0..33)
//   then        the data: 223 * interleave bytes, repeated from these when fewer (zeros
//               when none); the parity is computed for it
//   then        damage, 3 bytes a step: a 16-bit byte position (modulo the block size),
//               then a value: bit 7 flags the byte as erased, bits 0-6 are XORed into it
//               (0: a flagged byte left right)
// Checks: a wrong shape is refused and touches nothing. Per codeword, with u wrong bytes
// unflagged and f flagged (w of them wrong): within the code (u + w <= 16, or
// 2u + f <= 32 - reserve) it is corrected back to what was sent; otherwise it comes back
// either as received or as a codeword, and the block is good only if every codeword is.
//   fuzz-reed-solomon fuzz/reed-solomon/corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coding/reed_solomon.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz-reed-solomon: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lrit::coding;
  if (size < 2) return 0;
  const uint8_t shape = data[0];
  const unsigned reserve = data[1] % 34;
  data += 2;
  size -= 2;

  if (shape >= 250) {
    const int interleave = shape % 2 == 0 ? 0 : 6;
    const size_t bytes = shape >= 254 ? RS_N * 4 - 1 : RS_N * static_cast<size_t>(interleave);
    std::vector<uint8_t> block(data, data + std::min(size, bytes));
    block.resize(bytes);
    const std::vector<uint8_t> before = block;
    const std::vector<uint8_t> erased(block.size(), 1);
    if (DecodeCodeblock(block, shape >= 254 ? 4 : interleave, erased, reserve).ok || block != before)
      Fail("a wrong shape was decoded");
    EncodeCodeblock(block, shape >= 254 ? 4 : interleave);
    if (block != before) Fail("a wrong shape was encoded");
    return 0;
  }

  const int interleave = 1 + shape % 5;
  const size_t depth = static_cast<size_t>(interleave);
  const size_t n = RS_N * depth, k = RS_DATA * depth;
  const size_t data_bytes = std::min(size, k);
  std::vector<uint8_t> sent(n, 0);
  for (size_t i = 0; i < k && data_bytes > 0; ++i) sent[i] = data[i % data_bytes];
  EncodeCodeblock(sent, interleave);
  data += data_bytes;
  size -= data_bytes;

  std::vector<uint8_t> block = sent, erased(n, 0);
  for (size_t at = 0; at + 3 <= size; at += 3) {
    const size_t position = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % n;
    block[position] ^= data[at + 2] & 0x7f;
    if ((data[at + 2] & 0x80) != 0) erased[position] = 1;
  }
  const std::vector<uint8_t> received = block;
  // The block in a buffer of exactly its size, so that a stray access stops the run.
  const rs_outcome out = DecodeCodeblock(block, interleave, erased, reserve);

  unsigned failed = 0, corrected = 0;
  for (size_t c = 0; c < depth; ++c) {
    unsigned unflagged = 0, flagged = 0, flagged_wrong = 0;
    bool as_received = true, as_sent = true;
    for (size_t i = c; i < n; i += depth) {
      const bool wrong = received[i] != sent[i];
      if (erased[i] != 0) {
        ++flagged;
        flagged_wrong += wrong;
      } else {
        unflagged += wrong;
      }
      as_received &= block[i] == received[i];
      as_sent &= block[i] == sent[i];
      corrected += block[i] != received[i];
    }
    const bool within = unflagged + flagged_wrong <= 16 ||
                        (reserve < RS_PARITY && flagged <= RS_PARITY &&
                         2 * unflagged + flagged <= RS_PARITY - reserve);
    if (within && !as_sent) Fail("a codeword within the code was not corrected");
    if (!as_sent && !as_received) {
      // Changed to something else: it must be a codeword (its re-encoding is itself).
      std::vector<uint8_t> one(RS_N);
      for (size_t i = 0; i < RS_N; ++i) one[i] = block[c + depth * i];
      std::vector<uint8_t> again = one;
      EncodeCodeblock(again, 1);
      if (again != one) Fail("a codeword was changed into a non-codeword");
    }
    if (as_received && !as_sent) ++failed;  // left as received (or miscorrected to itself)
  }
  if (out.ok != (out.failed_codewords == 0)) Fail("ok and failed codewords disagree");
  if (out.corrected != corrected) Fail("the corrected count is not the bytes changed");
  if (out.failed_codewords > failed) Fail("more failures reported than codewords left damaged");
  return 0;
}
