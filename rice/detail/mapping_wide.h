// Private to the Rice decoder's sample output: the inverse prediction mapping in 256-bit
// and 512-bit vectors, each built in a file of its own with AVX2 (mapping_avx2.cpp) or
// AVX-512 (mapping_avx512.cpp) enabled and called only after a run-time check that the
// processor has it; on 64-bit ARM in 128-bit NEON vectors (mapping_neon.cpp).
#pragma once

#include <cstdint>

#include "rice/detail/simd.h"

#if RICE_AVX2 || RICE_NEON
namespace lrit::rice_detail {

// Where the mapping of a line stands: the next entry i of the values, the sample x
// before it, and the output cursor o.
struct mapped_at {
  int64_t x;
  int32_t i;
  uint8_t* o;
};

}  // namespace lrit::rice_detail
#endif

#if RICE_AVX2
namespace lrit::rice_detail {

// Maps and stores sixteen samples of up to 13 bits at a time, in 1 or 2 bytes each
// (kMsb: most significant byte first), for as long as every sample of a group keeps
// away from both bounds. Returns where it stopped: at the first group that fails the
// check (x is then the sample before that group) or when fewer than sixteen samples are
// left. Taken and returned by value, so that the caller's running sample and cursor
// never have their address taken and stay in registers. Instantiated in
// mapping_avx2.cpp for (1, false), (2, true) and (2, false).
template <int kBytes, bool kMsb>
mapped_at StoreMappedNarrowAvx2(const uint32_t* values, int32_t count, int64_t maxSample,
                               mapped_at at);

// The same in 512-bit vectors, thirty-two samples at a time; where it stops, the AVX2 form
// takes over. Instantiated in mapping_avx512.cpp for the same three stores.
template <int kBytes, bool kMsb>
mapped_at StoreMappedNarrowAvx512(const uint32_t* values, int32_t count, int64_t maxSample,
                                 mapped_at at);

// True when the processor has AVX2 (AVX-512 F and BW) and LRIT_RICE_BASELINE does not
// narrow the choice: set to "avx2" it keeps to AVX2 at most, set to anything else to the
// SSE2 paths, so that the tests cover every path on the widest processor. Defined with the
// SSE2 code, not in the wide files.
bool HasAvx2();
bool HasAvx512();

}  // namespace lrit::rice_detail
#endif

#if RICE_NEON
namespace lrit::rice_detail {

// The same as StoreMappedNarrowAvx2 in two 128-bit NEON vectors of 16-bit lanes, sixteen
// samples at a time. Instantiated in mapping_neon.cpp for the same three stores.
template <int kBytes, bool kMsb>
mapped_at StoreMappedNarrowNeon(const uint32_t* values, int32_t count, int64_t maxSample,
                                mapped_at at);

// False when LRIT_RICE_BASELINE is set: the tests then run the portable path on the same
// processor, to compare the two.
bool UseNeon();

}  // namespace lrit::rice_detail
#endif
