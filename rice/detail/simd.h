// Private to the Rice decoder: which vector paths this build has, and the inlining
// attributes its hot path relies on.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RICE_SSE2 1
#else
#define RICE_SSE2 0
#endif

// An AVX2 path chosen at run time (GCC and Clang on x86-64); the binaries still run on
// any x86-64. Not on Windows, where GCC does not keep the stack aligned for spilled
// 256-bit registers. The build defines LRIT_RICE_AVX2 when it compiles the AVX2 file;
// both conditions must hold, so a caller never names a function that was not built.
#if RICE_SSE2 && defined(LRIT_RICE_AVX2) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define RICE_AVX2 1
#else
#define RICE_AVX2 0
#endif

// NEON (Advanced SIMD) is part of every 64-bit ARM processor, so its path is chosen when
// the decoder is built for one; the build defines LRIT_RICE_NEON when it compiles
// mapping_neon.cpp. LRIT_RICE_BASELINE still selects the portable path at run time.
#if defined(__aarch64__) && defined(LRIT_RICE_NEON) && (defined(__GNUC__) || defined(__clang__))
#define RICE_NEON 1
#else
#define RICE_NEON 0
#endif

#if defined(__GNUC__)
#define RICE_INLINE inline __attribute__((always_inline))
#define RICE_NOINLINE __attribute__((noinline))
#else
#define RICE_INLINE inline
#define RICE_NOINLINE
#endif
