// Private to the Rice decoder: the bit reader over the staged input, the staging of
// the input in chunks, and the scanning of fundamental-sequence codewords and the
// fields that follow them. Header-only so that every step inlines into the block loop.
//
// The bit reader keeps up to 63 unread bits in a 64-bit register and refills from
// big-endian bytes; the ends of a block's run of fundamental-sequence codewords are
// listed a byte at a time from a table, and the values are the gaps between them; low
// parts of split samples are taken several at a time, eight per vector for up to 4 bits.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "rice/detail/simd.h"

namespace lrit::rice_detail {

// The decoding exception for coded data that reaches past the input, thrown as a
// pointer to char like the decoder's others. Nothing inspects the text.
inline constexpr char PAST_INPUT[] = "Coded data runs past the end of the packet.";

inline constexpr int32_t CHUNK_BYTES = 16384;   // input staged at a time
// Staged bytes kept ahead of the read position at every block start. A block read
// without checks takes at most 64 entries x (63 + 29) bits plus its header and an
// 8-byte refill, under 800 bytes; only long runs of zero bits (checked as they go) can
// take more. The margin is also the zero fill written after the last chunk of every
// packet, so it is kept close to that bound.
inline constexpr int32_t STAGE_MARGIN = 1024;
inline constexpr int32_t STAGE_BYTES = CHUNK_BYTES + 3 * STAGE_MARGIN;

RICE_INLINE uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
    v = __builtin_bswap64(v);
#else
    v = ((v & 0x00000000000000FFull) << 56) | ((v & 0x000000000000FF00ull) << 40) |
        ((v & 0x0000000000FF0000ull) << 24) | ((v & 0x00000000FF000000ull) << 8) |
        ((v & 0x000000FF00000000ull) >> 8) | ((v & 0x0000FF0000000000ull) >> 24) |
        ((v & 0x00FF000000000000ull) >> 40) | ((v & 0xFF00000000000000ull) >> 56);
#endif
  }
  return v;
}

// Leading zeros of a 64-bit word; 63 for 0, which every caller treats as "no one bit
// among the valid bits" since at most 63 bits are ever valid.
RICE_INLINE uint32_t LeadingZeros(uint64_t v) {
  return static_cast<uint32_t>(std::countl_zero(v | 1));
}

// Bit reader over the staging area. buf holds the stream bits from the next unread
// one (bit 63) onwards; the top n of them are counted as loaded, and p is the next byte
// to load. After Refill, n is 56 to 63.
struct Reader {
  const uint8_t* p;
  uint64_t buf;
  uint32_t n;

  RICE_INLINE void Refill() {
    buf |= LoadBigEndian64(p) >> n;
    p += (63 - n) >> 3;
    n |= 56;
  }
  // Takes r bits, 1 <= r <= n.
  RICE_INLINE uint32_t Take(uint32_t r) {
    const uint32_t v = static_cast<uint32_t>(buf >> (64 - r));
    buf <<= r;
    n -= r;
    return v;
  }
};

inline constexpr uint64_t LowMask(uint32_t k) { return k >= 64 ? ~0ull : (1ull << k) - 1; }

// Feeds the coded input into the staging area in chunks of CHUNK_BYTES. The unread
// bytes move to the front of the area before each new chunk, so the decoder sees one
// continuous stream whatever the chunk boundaries: the packet decodes exactly as if it
// were staged at once. After the last chunk the area holds zeros, which stand for the
// zero fill of a short last word and the two zero words that end the stream.
struct Stager {
  // The decompressor's input cursor and its table of leading zeros of a byte.
  const uint8_t*& inPtr;
  int32_t& inLength;
  const int32_t* leadingZeros;
  uint8_t* area;
  int64_t words;          // 16-bit words of the whole input, a short last byte padded
  int64_t areaStart = 0;  // stream byte index of area[0]
  int32_t stagedEnd = 0;  // area bytes that hold input
  bool allStaged = false;
  const uint8_t* limit = nullptr;  // a block may start at or before this read position

  // Stream bits taken by the reader so far.
  int64_t Consumed(const Reader& r) const {
    return 8 * (areaStart + (r.p - area)) - static_cast<int64_t>(r.n);
  }
  // The stream has two zero words after the input; reading beyond them is an error.
  bool PastInput(const Reader& r) const { return Consumed(r) > 16 * (words + 2); }

  RICE_NOINLINE void Stage(Reader& r) {
    // The bytes of the loaded bits (at most 8 before the read position) move along, so
    // that a run of codewords can be scanned from memory from its first bit.
    const int64_t back = std::min<int64_t>(8, r.p - area);
    const uint8_t* const from = r.p - back;
    const int64_t keep = stagedEnd - (from - area);
    if (keep < back) {
      throw PAST_INPUT;  // cannot happen with the margin kept; never read stale bytes
    }
    std::memmove(area, from, static_cast<size_t>(keep));
    areaStart += from - area;
    r.p = area + back;
    const int32_t chunk = std::min(inLength, CHUNK_BYTES);
    std::memcpy(area + keep, inPtr, static_cast<size_t>(chunk));
    inPtr += chunk;
    inLength -= chunk;
    stagedEnd = static_cast<int32_t>(keep) + chunk;
    if (inLength > 0) {
      limit = area + stagedEnd - STAGE_MARGIN;
      return;
    }
    allStaged = true;
    // Past this position the reader has certainly gone beyond the two zero words.
    const int64_t limitOffset = 2 * words + 12 - areaStart;
    std::memset(area + stagedEnd, 0,
                static_cast<size_t>(limitOffset + STAGE_MARGIN + 16 - stagedEnd));
    limit = area + limitOffset;
  }

  // The read position passed the limit: stage more input, or give up on the packet.
  RICE_NOINLINE void Overrun(Reader& r) {
    if (allStaged) {
      throw PAST_INPUT;
    }
    Stage(r);
  }

  // A fundamental-sequence codeword longer than the loaded bits: count whole zero bytes,
  // then the leading zeros of the first byte with a one bit.
  RICE_NOINLINE uint64_t LongCodeword(Reader& r) {
    uint64_t value = 0;
    for (;;) {
      while (r.n >= 8 && (r.buf >> 56) == 0) {
        value += 8;
        r.buf <<= 8;
        r.n -= 8;
      }
      if (r.n >= 8) {
        const uint32_t zeros = static_cast<uint32_t>(leadingZeros[r.buf >> 56]);
        value += zeros;
        r.buf <<= zeros + 1;
        r.n -= zeros + 1;
        return value;
      }
      if (r.p > limit) {
        Overrun(r);
      }
      r.Refill();
    }
  }
};

// Copies the reader so that the hot reader never has its address taken.
template <class F>
RICE_INLINE auto WithReader(Reader& r, F f) {
  Reader t = r;
  if constexpr (std::is_void_v<decltype(f(t))>) {
    f(t);
    r = t;
  } else {
    auto v = f(t);
    r = t;
    return v;
  }
}

// One fundamental-sequence codeword (CCSDS 121.0-B-2): its value is the
// number of zero bits before the terminating one bit.
RICE_INLINE uint64_t Codeword(Reader& r, Stager& st) {
  uint32_t zeros = LeadingZeros(r.buf);
  if (zeros >= r.n) [[unlikely]] {
    r.Refill();
    zeros = LeadingZeros(r.buf);
    if (zeros >= r.n) [[unlikely]] {
      return WithReader(r, [&](Reader& t) { return st.LongCodeword(t); });
    }
  }
  r.buf <<= zeros + 1;
  r.n -= zeros + 1;
  return zeros;
}

// The loaded bits in reverse order, the next one in bit 0, bits past the loaded ones 0.
RICE_INLINE uint64_t ReversedLoadedBits(const Reader& r) {
  uint64_t v = r.buf;
#if defined(__GNUC__)
  v = __builtin_bswap64(v);
#else
  v = ((v & 0x00000000FFFFFFFFull) << 32) | (v >> 32);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
#endif
  v = ((v & 0x0F0F0F0F0F0F0F0Full) << 4) | ((v >> 4) & 0x0F0F0F0F0F0F0F0Full);
  v = ((v & 0x3333333333333333ull) << 2) | ((v >> 2) & 0x3333333333333333ull);
  v = ((v & 0x5555555555555555ull) << 1) | ((v >> 1) & 0x5555555555555555ull);
  return v & LowMask(r.n);
}

// Trailing zeros of a word that is not 0.
RICE_INLINE uint32_t TrailingZeros(uint64_t v) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(__builtin_ctzll(v));
#else
  return static_cast<uint32_t>(std::countr_zero(v));
#endif
}

// Set bits of a word; std::popcount would need an instruction that not every x86-64
// processor has, or a library call.
RICE_INLINE uint32_t BitCount(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}

// `count` codewords in a row, one at a time. Each one ends at a one bit; with the loaded bits
// reversed, the ends are found lowest first, and clearing the lowest one bit is the
// only step that one codeword waits for from the one before.
RICE_INLINE void CodewordsSerial(Reader& r, Stager& st, uint32_t* out, int32_t count) {
  int32_t i = 0;
  while (i < count) {
    r.Refill();
    uint64_t ends = ReversedLoadedBits(r);
    if (ends == 0) [[unlikely]] {
      const uint64_t value = WithReader(r, [&](Reader& t) { return st.LongCodeword(t); });
      out[i++] = static_cast<uint32_t>(value);
      continue;
    }
    uint32_t next = 0;  // loaded bit at which the coming codeword starts
    auto one = [&] {
      const uint32_t end = TrailingZeros(ends);
      out[i++] = end - next;
      next = end + 1;
      ends &= ends - 1;
    };
    // Each loop tests one condition only: either every codeword ending in the window
    // belongs to this run, or the run ends inside the window.
    if (BitCount(ends) <= static_cast<uint32_t>(count - i)) {
      do {
        one();
      } while (ends != 0);
    } else {
      const int32_t last = count;
      do {
        one();
      } while (i < last);
    }
    r.buf <<= next;
    r.n -= next;
  }
}

#if RICE_SSE2
// Positions of the one bits of every byte value, the most significant bit at 0, and
// their number; the unused positions hold 0. An entry is 32 bytes, so that a byte
// value shifted into place is already its entry's offset, for both fields.
struct byte_position {
  alignas(32) uint16_t at[8];
  uint8_t count;
};

struct byte_positions {
  byte_position of[256];
};

inline constexpr byte_positions MakeBytePositions() {
  byte_positions t{};
  for (int v = 0; v < 256; ++v) {
    int c = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (v & (0x80 >> bit)) {
        t.of[v].at[c++] = static_cast<uint16_t>(bit);
      }
    }
    t.of[v].count = static_cast<uint8_t>(c);
  }
  return t;
}

inline constexpr byte_positions BYTE_POSITIONS = MakeBytePositions();

// Bits scanned for the ends of a run of codewords before the one-at-a-time decoder
// takes over: well past any run of at most 64 codewords worth coding this way, and
// within what 16-bit positions and the staging margin hold.
inline constexpr uint32_t SCAN_BITS = 18 * 56;

#endif

#if RICE_SSE2
// Room for the ends of a run: ends[-1] and the 7 bytes listing may overshoot by.
inline constexpr int32_t ENDS_AREA = 8 + 64 + 7 * 8 + 8;

// The ends of `count` codewords in a row, count at most 64: the positions of the one
// bits that end them, listed a byte at a time from a table, seven bytes per step without
// a branch between them. ends[-1] must be 0xFFFF, the position before the run's first
// bit, so that the value of codeword i is ends[i] - ends[i - 1] - 1 in 16-bit
// arithmetic. On success the reader is reloaded just past the run. Returns false, with
// the reader untouched, when the run is longer than SCAN_BITS bits; such runs are left
// to the one-at-a-time decoder.
RICE_INLINE bool ScanEnds(Reader& r, uint16_t* ends, int32_t count) {
  // The run starts at bit `shift` of byte `start`: the reader has taken 8 p - n bits.
  const uint8_t* const start = r.p - ((r.n + 7) >> 3);
  const uint32_t shift = (8 - (r.n & 7)) & 7;
  const uint8_t* q = start;
  static_assert(sizeof(byte_position) == 32);
  const uint8_t* const table = reinterpret_cast<const uint8_t*>(BYTE_POSITIONS.of);
  intptr_t found = 0;
  uint32_t scanned = 0;
  __m128i base = _mm_setzero_si128();
  const __m128i eight = _mm_set1_epi16(8);
  do {
    const uint64_t w = LoadBigEndian64(q) << shift;
#if defined(__GNUC__)
#pragma GCC unroll 7
#endif
    for (int b = 0; b < 7; ++b) {
      // Byte b of the window times 32: the offset of its entry.
      const size_t entry = static_cast<size_t>(w >> (51 - 8 * b)) & 0x1FE0;
      const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(table + entry));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + found), _mm_add_epi16(at, base));
      found += table[entry + offsetof(byte_position, count)];
      base = _mm_add_epi16(base, eight);
    }
    q += 7;
    scanned += 56;
  } while (found < count && scanned < SCAN_BITS);
  if (found < count) [[unlikely]] {
    return false;
  }
  const uint32_t end = shift + ends[count - 1] + 1;
  const uint8_t* const at = start + (end >> 3);
  r.buf = LoadBigEndian64(at) << (end & 7);
  r.n = 56 - (end & 7);
  r.p = at + 7;
  return true;
}

// The values of codewords i .. i + 7 of a listed run, in 16-bit lanes.
RICE_INLINE __m128i Gaps8(const uint16_t* ends, int32_t i) {
  const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i));
  const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i - 1));
  return _mm_sub_epi16(_mm_sub_epi16(cur, prev), _mm_set1_epi16(1));
}
#endif

// `count` codewords in a row, count at most 64, listed by ScanEnds; the values are the
// gaps between consecutive ends. Returns false, with the reader untouched, for runs
// that ScanEnds leaves to the one-at-a-time decoder.
RICE_INLINE bool ScanCodewords(Reader& r, uint32_t* out, int32_t count) {
#if RICE_SSE2
  alignas(16) uint16_t endsArea[ENDS_AREA];
  uint16_t* const ends = endsArea + 8;
  ends[-1] = 0xFFFF;
  if (!ScanEnds(r, ends, count)) [[unlikely]] {
    return false;
  }
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i gap = Gaps8(ends, i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(gap, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(gap, zero));
  }
  for (; i < count; ++i) {
    out[i] = static_cast<uint16_t>(ends[i] - ends[i - 1] - 1);
  }
  return true;
#else
  (void)r;
  (void)out;
  (void)count;
  return false;
#endif
}

RICE_INLINE void Codewords(Reader& r, Stager& st, uint32_t* out, int32_t count) {
  if (!ScanCodewords(r, out, count)) [[unlikely]] {
    CodewordsSerial(r, st, out, count);
  }
}

// Appends the k-bit low parts of split samples to their high parts, as many per refill
// as 56 bits hold.
template <uint32_t K>
RICE_INLINE void LowParts(Reader& r, uint32_t* out, int32_t count) {
  constexpr int32_t kPer = 56 / K > 8 ? 8 : 56 / K;
  constexpr uint64_t kMask = LowMask(K);
  int32_t i = 0;
  for (; i + kPer <= count; i += kPer) {
    r.Refill();
    const uint64_t b = r.buf;
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
    for (int32_t j = 0; j < kPer; ++j) {
      out[i + j] = (out[i + j] << K) | static_cast<uint32_t>((b >> (64 - K * (j + 1))) & kMask);
    }
    r.buf <<= K * kPer;
    r.n -= K * kPer;
  }
  for (; i < count; ++i) {
    r.Refill();
    out[i] = (out[i] << K) | r.Take(K);
  }
}

RICE_INLINE void LowPartsAny(Reader& r, uint32_t* out, int32_t count, uint32_t k) {
  for (int32_t i = 0; i < count; ++i) {
    r.Refill();
    out[i] = (out[i] << k) | r.Take(k);
  }
}

#if RICE_SSE2
// Lane multipliers that bring field j of a 16-bit window, k bits at bit k*j from the
// top, to the top of its lane: two windows of four fields each.
struct low_multipliers {
  alignas(16) uint16_t m[5][8];
};

inline constexpr low_multipliers MakeLowMultipliers() {
  low_multipliers t{};
  for (int k = 1; k <= 4; ++k) {
    for (int j = 0; j < 8; ++j) {
      t.m[k][j] = static_cast<uint16_t>(1u << (k * (j % 4)));
    }
  }
  return t;
}

inline constexpr low_multipliers LOW_MULTIPLIERS = MakeLowMultipliers();

struct low_lanes {
  __m128i mul;   // lifts each lane's own k-bit field to the top of the lane
  __m128i down;  // shift count that brings it back down: 16 - k
};

RICE_INLINE low_lanes LowLanesFor(uint32_t k) {
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(LOW_MULTIPLIERS.m[k])),
          _mm_cvtsi32_si128(static_cast<int>(16 - k))};
}

// Eight low parts of k (1 to 4) bits from the reader's window, one per 16-bit lane: the
// 16-bit windows that hold fields 0-3 and 4-7 each fill four lanes, a multiplication lifts
// every lane's own field to the top and a shift brings it down. The reader is refilled
// but not moved on.
RICE_INLINE __m128i EightLowParts(Reader& r, uint32_t k, const low_lanes& lanes) {
  r.Refill();
  const uint64_t w = r.buf;
  const uint32_t first = static_cast<uint32_t>(w >> 48);
  const uint32_t second = static_cast<uint32_t>(w >> (48 - 4 * k)) & 0xFFFF;
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(first | (second << 16)));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 1, 0, 0));
  v = _mm_unpacklo_epi32(v, v);
  return _mm_srl_epi16(_mm_mullo_epi16(v, lanes.mul), lanes.down);
}

// Low parts of 1 to 4 bits, eight at a time (EightLowParts); the high parts are shifted
// and joined in the same lanes.
RICE_INLINE void LowPartsNarrow(Reader& r, uint32_t* out, int32_t count, uint32_t k) {
  const low_lanes lanes = LowLanesFor(k);
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(k));
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i low = EightLowParts(r, k, lanes);
    __m128i* const o = reinterpret_cast<__m128i*>(out + i);
    const __m128i high0 = _mm_loadu_si128(o);
    const __m128i high1 = _mm_loadu_si128(o + 1);
    _mm_storeu_si128(o, _mm_or_si128(_mm_sll_epi32(high0, up), _mm_unpacklo_epi16(low, zero)));
    _mm_storeu_si128(o + 1,
                     _mm_or_si128(_mm_sll_epi32(high1, up), _mm_unpackhi_epi16(low, zero)));
    r.buf <<= 8 * k;
    r.n -= 8 * k;
  }
  for (; i < count; ++i) {
    r.Refill();
    out[i] = (out[i] << k) | r.Take(k);
  }
}
#endif

RICE_INLINE void LowParts(Reader& r, uint32_t* out, int32_t count, uint32_t k) {
#if RICE_SSE2
  if (k <= 4) {
    LowPartsNarrow(r, out, count, k);
    return;
  }
#endif
  switch (k) {
    case 1: LowParts<1>(r, out, count); break;
    case 2: LowParts<2>(r, out, count); break;
    case 3: LowParts<3>(r, out, count); break;
    case 4: LowParts<4>(r, out, count); break;
    case 5: LowParts<5>(r, out, count); break;
    case 6: LowParts<6>(r, out, count); break;
    case 7: LowParts<7>(r, out, count); break;
    case 8: LowParts<8>(r, out, count); break;
    case 9: LowParts<9>(r, out, count); break;
    case 10: LowParts<10>(r, out, count); break;
    case 11: LowParts<11>(r, out, count); break;
    case 12: LowParts<12>(r, out, count); break;
    case 13: LowParts<13>(r, out, count); break;
    case 14: LowParts<14>(r, out, count); break;
    default: LowPartsAny(r, out, count, k); break;
  }
}

#if RICE_SSE2
// Split samples with k from 1 to 4 (CCSDS 121.0-B-2, split-sample options): the high
// parts are a listed run of codewords, and each group of eight is joined to its eight
// low parts in the 16-bit lanes in which it was listed, so the high parts never go
// through memory on their own. A high part is below 2^11 (a gap between two of the at
// most SCAN_BITS + 56 scanned bits), so shifted by up to 4 bits it still fits its lane. Returns
// false, with the reader untouched, for runs that ScanEnds leaves to the one-at-a-time
// decoder.
RICE_INLINE bool ScanSplitNarrow(Reader& r, uint32_t* out, int32_t count, uint32_t k) {
  alignas(16) uint16_t endsArea[ENDS_AREA];
  uint16_t* const ends = endsArea + 8;
  ends[-1] = 0xFFFF;
  if (!ScanEnds(r, ends, count)) [[unlikely]] {
    return false;
  }
  const low_lanes lanes = LowLanesFor(k);
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(k));
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i low = EightLowParts(r, k, lanes);
    const __m128i joined = _mm_or_si128(_mm_sll_epi16(Gaps8(ends, i), up), low);
    __m128i* const o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(joined, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(joined, zero));
    r.buf <<= 8 * k;
    r.n -= 8 * k;
  }
  for (; i < count; ++i) {
    r.Refill();
    const uint32_t high = static_cast<uint16_t>(ends[i] - ends[i - 1] - 1);
    out[i] = (high << k) | r.Take(k);
  }
  return true;
}
#endif

// Split samples with k from 1 up (CCSDS 121.0-B-2, split-sample options): `count`
// fundamental-sequence high parts, then their k-bit low parts.
RICE_INLINE void SplitSamples(Reader& r, Stager& st, uint32_t* out, int32_t count, uint32_t k) {
#if RICE_SSE2
  if (k <= 4 && ScanSplitNarrow(r, out, count, k)) [[likely]] {
    return;
  }
#endif
  Codewords(r, st, out, count);
  LowParts(r, out, count, k);
}

// No compression: every entry is an n-bit field.
RICE_INLINE void RawSamples(Reader& r, uint32_t* out, int32_t count, uint32_t n) {
  for (int32_t i = 0; i < count; ++i) {
    r.Refill();
    out[i] = r.Take(n);
  }
}

}  // namespace lrit::rice_detail
