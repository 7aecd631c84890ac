// Decoder for image data coded with the CCSDS 121.0-B-2 lossless data compression
// algorithm (adaptive Rice coding), as carried in compressed LRIT image packets.
//
// A packet is one bit stream of scan lines, each of ceil(P / J) blocks of J samples,
// with no alignment between lines or blocks. Each block starts with an option
// identifier (the code option identification key of CCSDS 121.0-B-2); with the unit-delay
// predictor the first block of every line also carries an n-bit reference sample.
//
// Speed matters here: the decoder runs on the capture thread once per compressed
// packet. The bit reader keeps up to 63 unread bits in a 64-bit register and refills
// from big-endian bytes; the ends of a block's run of fundamental-sequence codewords
// are listed a byte at a time from a table, and the values are the gaps between them;
// low parts of split samples are taken several at a time, eight per vector for up to
// 4 bits; the inverse prediction mapping sums sixteen samples at a time where no bound
// is near, in 16-bit lanes for samples of up to 13 bits and in 256-bit vectors where the
// processor has AVX2. Every one of those paths gives exactly what the
// one-codeword-at-a-time rules give (the tests compare them with an independent codec).

#include "rice/RiceDecompression.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RICE_SSE2 1
#else
#define RICE_SSE2 0
#endif

// An AVX2 path chosen at run time (GCC and Clang on x86-64); the binaries still run on
// any x86-64. Not on Windows, where GCC does not keep the stack aligned for spilled
// 256-bit registers.
#if RICE_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#include <immintrin.h>
#define RICE_AVX2 1
#else
#define RICE_AVX2 0
#endif

#if defined(__GNUC__)
#define RICE_INLINE inline __attribute__((always_inline))
#define RICE_NOINLINE __attribute__((noinline))
#else
#define RICE_INLINE inline
#define RICE_NOINLINE
#endif

namespace {

// The decoding exception, thrown as a pointer to char. Nothing inspects the text.
const char kRunPastLine[] = "Decoded more blocks than in scanline.  Check -s value.";
const char kPastInput[] = "Coded data runs past the end of the packet.";
const char kBadParameters[] = "Rice parameters cannot be decoded.";

constexpr int32_t kChunkBytes = 16384;   // input staged at a time
constexpr int32_t kLineEntries = 65536;  // decoded values of one scan line
// Staged bytes kept ahead of the read position at every block start. A block read
// without checks takes at most 64 entries x (63 + 29) bits plus its header, well under
// 1 KiB; only long runs of zero bits (checked as they go) can take more.
constexpr int32_t kMargin = 4096;
constexpr int32_t kStageBytes = kChunkBytes + 3 * kMargin;
constexpr int32_t kMaxPairs = 32;       // second-extension codes of a block of 64
constexpr int32_t kSegmentBlocks = 64;  // CCSDS 121.0-B-2 zero-block option: segment size

// Working storage of one packet decode: about 290 KB, too large for the stack of every
// platform the capture program runs on, and not worth an allocation per packet. One
// copy per thread keeps separate decompressor objects independent.
struct Workspace {
  uint32_t line[kLineEntries];
  uint8_t stage[kStageBytes];
};
thread_local Workspace t_workspace;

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

constexpr uint64_t LowMask(uint32_t k) { return k >= 64 ? ~0ull : (1ull << k) - 1; }

}  // namespace

// Feeds the coded input into the staging area in chunks of kChunkBytes. The unread
// bytes move to the front of the area before each new chunk, so the decoder sees one
// continuous stream whatever the chunk boundaries: the packet decodes exactly as if it
// were staged at once. After the last chunk the area holds zeros, which stand for the
// zero fill of a short last word and the two zero words that end the stream.
struct CRiceDecompression::Stager {
  CRiceDecompression& owner;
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
      throw kPastInput;  // cannot happen with the margin kept; never read stale bytes
    }
    std::memmove(area, from, static_cast<size_t>(keep));
    areaStart += from - area;
    r.p = area + back;
    const int32_t chunk = std::min(owner.m_inLength, kChunkBytes);
    std::memcpy(area + keep, owner.m_inPtr, static_cast<size_t>(chunk));
    owner.m_inPtr += chunk;
    owner.m_inLength -= chunk;
    stagedEnd = static_cast<int32_t>(keep) + chunk;
    if (owner.m_inLength > 0) {
      limit = area + stagedEnd - kMargin;
      return;
    }
    allStaged = true;
    // Past this position the reader has certainly gone beyond the two zero words.
    const int64_t limitOffset = 2 * words + 12 - areaStart;
    std::memset(area + stagedEnd, 0, static_cast<size_t>(limitOffset + kMargin + 16 - stagedEnd));
    limit = area + limitOffset;
  }

  // The read position passed the limit: stage more input, or give up on the packet.
  RICE_NOINLINE void Overrun(Reader& r) {
    if (allStaged) {
      throw kPastInput;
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
        const uint32_t zeros = static_cast<uint32_t>(owner.m_leadingZeros[r.buf >> 56]);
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

namespace {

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

}  // namespace

CRiceDecompression::CRiceDecompression(int32_t flags, int32_t bitsPerPixel,
                                       int32_t pixelsPerBlock, int32_t pixelsPerLine,
                                       int32_t linesPerPacket)
    : CPacketDecompression(CapacityFor(bitsPerPixel, pixelsPerLine, linesPerPacket)),
      m_msbFirst((flags & 16) != 0),
      m_inLength(0),
      m_inPtr(nullptr),
      m_bitsPerPixel(bitsPerPixel),
      m_pixelsPerBlock(pixelsPerBlock),
      m_pixelsPerLine(pixelsPerLine),
      m_linesPerPacket(linesPerPacket),
      m_nnPreprocess((flags >> 5) & 1),
      m_outPtr(nullptr) {
  BuildTables();
}

CRiceDecompression::~CRiceDecompression() = default;

int32_t CRiceDecompression::CapacityFor(int32_t bitsPerPixel, int32_t pixelsPerLine,
                                        int32_t linesPerPacket) {
  // Capacity counts stored bytes: every sample is stored whole in 1, 2 or 4 bytes, so no
  // decoded sample of a 10- or 12-bit image is cut. Parameters outside what can be
  // decoded get no room at all.
  if (bitsPerPixel < 1 || bitsPerPixel > 32 || pixelsPerLine < 0 || linesPerPacket < 0 ||
      pixelsPerLine > kMaxCapacity || linesPerPacket > kMaxCapacity) {
    return 0;
  }
  const int64_t bytesPerSample = bitsPerPixel > 16 ? 4 : bitsPerPixel > 8 ? 2 : 1;
  const int64_t bytes = bytesPerSample * pixelsPerLine * linesPerPacket;
  return bytes > kMaxCapacity ? 0 : static_cast<int32_t>(bytes);
}

void CRiceDecompression::BuildTables() {
  // Without a positive block size there are no blocks; such an object never decodes.
  if (m_pixelsPerBlock > 0) {
    m_blocksPerLine = static_cast<int32_t>(
        (static_cast<int64_t>(m_pixelsPerLine) + m_pixelsPerBlock - 1) / m_pixelsPerBlock);
  } else {
    m_blocksPerLine = 0;
  }

  // Option identifiers are 3, 4 or 5 bits for samples of up to 8, 16 or 32 bits
  // (CCSDS 121.0-B-2 code option identifiers); the all-ones identifier means no
  // compression.
  if (m_bitsPerPixel > 16) {
    m_bytesPerSample = 4;
    m_noCompressionId = 31;
  } else if (m_bitsPerPixel > 8) {
    m_bytesPerSample = 2;
    m_noCompressionId = 15;
  } else {
    m_bytesPerSample = 1;
    m_noCompressionId = 7;
  }

  if (m_bitsPerPixel >= 32) {
    m_maxSample = 0xFFFFFFFFu;
  } else if (m_bitsPerPixel <= 0) {
    m_maxSample = 0;
  } else {
    m_maxSample = (1u << m_bitsPerPixel) - 1;
  }

  m_leadingZeros[0] = 8;
  for (int k = 0; k < 8; ++k) {
    for (int v = 1 << k; v < (2 << k); ++v) {
      m_leadingZeros[v] = 7 - k;
    }
  }

  // Second-extension code of the pair (a, b): (a + b)(a + b + 1) / 2 + b
  // (CCSDS 121.0-B-2, second-extension option).
  for (int a = 0; a <= 7; ++a) {
    for (int b = 0; b <= 7 - a; ++b) {
      const int index = b + (a + b) * (a + b + 1) / 2;
      m_secondExtA[index] = static_cast<uint8_t>(a);
      m_secondExtB[index] = static_cast<uint8_t>(b);
    }
  }
}

bool CRiceDecompression::Decodable(int32_t bitsPerPixel, int32_t pixelsPerBlock,
                                   int32_t pixelsPerLine) {
  const int32_t n = bitsPerPixel;
  const int32_t j = pixelsPerBlock;
  if (n < 1 || n > 32 || j < 2 || j > 64 || j % 2 != 0 || pixelsPerLine < 1) return false;
  const int64_t blocksPerLine = (static_cast<int64_t>(pixelsPerLine) + j - 1) / j;
  return blocksPerLine * j <= kLineEntries;
}

bool CRiceDecompression::DecompressPacket(const uint8_t* input, int32_t length) {
  m_inLength = length;
  m_inPtr = input;
  try {
    SetSize(DecodePacket());
    return true;
  } catch (...) {
    SetSize(Capacity());
    if (Size() > 0) {
      std::memset(Ptr(), 0, static_cast<size_t>(Size()));
    }
    return false;
  }
}

namespace {

// One fundamental-sequence codeword (CCSDS 121.0-B-2): its value is the
// number of zero bits before the terminating one bit.
template <class Stager>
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
template <class Stager>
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
// their number; the unused positions hold 0.
struct BytePositions {
  alignas(16) uint16_t at[256][8];
  uint8_t count[256];
};

constexpr BytePositions MakeBytePositions() {
  BytePositions t{};
  for (int v = 0; v < 256; ++v) {
    int c = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (v & (0x80 >> bit)) {
        t.at[v][c++] = static_cast<uint16_t>(bit);
      }
    }
    t.count[v] = static_cast<uint8_t>(c);
  }
  return t;
}

constexpr BytePositions kBytePositions = MakeBytePositions();

// Bits scanned for the ends of a run of codewords before the one-at-a-time decoder
// takes over: well past any run of at most 64 codewords worth coding this way, and
// within what 16-bit positions and the staging margin hold.
constexpr uint32_t kScanBits = 18 * 56;

#endif

// `count` codewords in a row, count at most 64. The positions of the one bits that end
// them are listed a byte at a time from a table, seven bytes per step without a branch
// between them; the values are then the gaps between consecutive ends. Returns false,
// with the reader untouched, when the run is longer than kScanBits bits; such runs are
// left to the one-at-a-time decoder.
RICE_INLINE bool ScanCodewords(Reader& r, uint32_t* out, int32_t count) {
#if RICE_SSE2
  // ends[-1] is the position before the first bit; listing may overshoot by 7 bytes.
  alignas(16) uint16_t endsArea[8 + 64 + 7 * 8 + 8];
  uint16_t* const ends = endsArea + 8;
  ends[-1] = 0xFFFF;
  // The run starts at bit `shift` of byte `start`: the reader has taken 8 p - n bits.
  const uint8_t* const start = r.p - ((r.n + 7) >> 3);
  const uint32_t shift = (8 - (r.n & 7)) & 7;
  const uint8_t* q = start;
  int32_t found = 0;
  uint32_t scanned = 0;
  __m128i base = _mm_setzero_si128();
  const __m128i eight = _mm_set1_epi16(8);
  do {
    const uint64_t w = LoadBigEndian64(q) << shift;
#if defined(__GNUC__)
#pragma GCC unroll 7
#endif
    for (int b = 0; b < 7; ++b) {
      const uint32_t v = static_cast<uint32_t>(w >> (56 - 8 * b)) & 0xFF;
      const __m128i at =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kBytePositions.at[v]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + found), _mm_add_epi16(at, base));
      found += kBytePositions.count[v];
      base = _mm_add_epi16(base, eight);
    }
    q += 7;
    scanned += 56;
  } while (found < count && scanned < kScanBits);
  if (found < count) [[unlikely]] {
    return false;
  }
  // Reload the reader just past the run's last one bit.
  const uint32_t end = shift + ends[count - 1] + 1;
  const uint8_t* const at = start + (end >> 3);
  r.buf = LoadBigEndian64(at) << (end & 7);
  r.n = 56 - (end & 7);
  r.p = at + 7;
  const __m128i one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i - 1));
    const __m128i gap = _mm_sub_epi16(_mm_sub_epi16(cur, prev), one);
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

template <class Stager>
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
struct LowMultipliers {
  alignas(16) uint16_t m[5][8];
};

constexpr LowMultipliers MakeLowMultipliers() {
  LowMultipliers t{};
  for (int k = 1; k <= 4; ++k) {
    for (int j = 0; j < 8; ++j) {
      t.m[k][j] = static_cast<uint16_t>(1u << (k * (j % 4)));
    }
  }
  return t;
}

constexpr LowMultipliers kLowMultipliers = MakeLowMultipliers();

// Low parts of 1 to 4 bits, eight at a time: the 16-bit windows that hold fields 0-3
// and 4-7 each fill four lanes, a multiplication lifts every lane's own field to the
// top and a shift brings it down; the high parts are shifted and joined in the same
// lanes.
RICE_INLINE void LowPartsNarrow(Reader& r, uint32_t* out, int32_t count, uint32_t k) {
  const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(kLowMultipliers.m[k]));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(16 - k));
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(k));
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    r.Refill();
    const uint64_t w = r.buf;
    const uint32_t first = static_cast<uint32_t>(w >> 48);
    const uint32_t second = static_cast<uint32_t>(w >> (48 - 4 * k)) & 0xFFFF;
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(first | (second << 16)));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 1, 0, 0));
    v = _mm_unpacklo_epi32(v, v);
    const __m128i low = _mm_srl_epi16(_mm_mullo_epi16(v, mul), down);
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

// No compression: every entry is an n-bit field.
RICE_INLINE void RawSamples(Reader& r, uint32_t* out, int32_t count, uint32_t n) {
  for (int32_t i = 0; i < count; ++i) {
    r.Refill();
    out[i] = r.Take(n);
  }
}

// Splits a second-extension code into its pair (CCSDS 121.0-B-2, second extension):
// gamma = (a + b)(a + b + 1) / 2 + b. Codes up to 35 (pairs summing to at most 7) come
// from the tables; larger ones are legal too, for an encoder picks the second extension
// whenever it is the shortest option for the block, and are worked out here.
RICE_NOINLINE void LargePair(uint64_t gamma, uint32_t& a, uint32_t& b) {
  const double root = std::sqrt(8.0 * static_cast<double>(gamma) + 1.0);
  uint64_t sum = static_cast<uint64_t>((root - 1.0) / 2.0);
  while (sum * (sum + 1) / 2 > gamma) --sum;
  while ((sum + 1) * (sum + 2) / 2 <= gamma) ++sum;
  const uint64_t second = gamma - sum * (sum + 1) / 2;
  a = static_cast<uint32_t>(sum - second);
  b = static_cast<uint32_t>(second);
}

RICE_INLINE void Pair(uint64_t gamma, const uint8_t* extA, const uint8_t* extB, uint32_t& a,
                      uint32_t& b) {
  if (gamma <= 35) [[likely]] {
    a = extA[gamma];
    b = extB[gamma];
  } else {
    LargePair(gamma, a, b);
  }
}

// Zero-block run starting at block c (CCSDS 121.0-B-2, zero-block option): codeword values
// 0 to 3 stand for 1 to 4 blocks, 4 for the rest of the 64-block segment (or of the
// line, if that comes first), and 5 or more for that many blocks. Returns the run's
// length in blocks.
template <class Stager>
RICE_INLINE int32_t ZeroRun(Reader& r, Stager& st, int32_t c, int32_t blocks) {
  const uint64_t m = Codeword(r, st);
  int64_t z;
  if (m < 4) {
    z = static_cast<int64_t>(m) + 1;
  } else if (m == 4) {
    z = std::min<int64_t>(blocks - c + 1, kSegmentBlocks - (c - 1) % kSegmentBlocks);
  } else {
    z = m > static_cast<uint64_t>(kLineEntries) ? kLineEntries + 1 : static_cast<int64_t>(m);
  }
  if (c + z - 1 > blocks) {
    throw kRunPastLine;
  }
  return static_cast<int32_t>(z);
}

}  // namespace

int32_t CRiceDecompression::DecodePacket() {
  if (m_inLength <= 0) {
    return 0;
  }
  if (!Decodable(m_bitsPerPixel, m_pixelsPerBlock, m_pixelsPerLine)) {
    throw kBadParameters;
  }

  Workspace& ws = t_workspace;
  uint32_t* const line = ws.line;
  Stager st{*this, ws.stage, (static_cast<int64_t>(m_inLength) + 1) / 2};
  Reader r{ws.stage, 0, 0};
  WithReader(r, [&](Reader& t) { st.Stage(t); });

  const int32_t J = m_pixelsPerBlock;
  const int32_t B = m_blocksPerLine;
  const uint32_t n = static_cast<uint32_t>(m_bitsPerPixel);
  const uint32_t idBits = m_bytesPerSample == 1 ? 3 : m_bytesPerSample == 2 ? 4 : 5;
  const uint32_t noCompression = static_cast<uint32_t>(m_noCompressionId);
  const bool reference = m_nnPreprocess == 1;
  const uint8_t* const extA = m_secondExtA;
  const uint8_t* const extB = m_secondExtB;

  const int32_t capacity = Capacity();
  const int64_t lineBytes =
      static_cast<int64_t>(std::max(0, std::min(m_pixelsPerLine, capacity))) * m_bytesPerSample;
  const int64_t room = 4 * static_cast<int64_t>(capacity);
  int64_t total = 0;

  bool firstLine = true;
  for (;;) {
    // End of packet: every input byte staged and loaded, and every unread bit zero.
    if (!firstLine && st.allStaged && st.Consumed(r) / 16 + 2 >= st.words) {
      r.Refill();
      if (r.buf == 0) {
        break;
      }
    }
    firstLine = false;
    // Lines past the published output are decoded for their errors only.
    const bool store = total < capacity && total + lineBytes <= room;

    int32_t c = 1;
    uint32_t* cur = line;
    if (reference) {
      if (r.p > st.limit) {
        WithReader(r, [&](Reader& t) { st.Overrun(t); });
      }
      r.Refill();
      const uint32_t id = r.Take(idBits);
      const uint32_t selector = id == 0 ? r.Take(1) : 0;
      r.Refill();
      line[0] = r.Take(n);
      if (id == 0 && selector == 0) {
        const int32_t z = ZeroRun(r, st, 1, B);
        if (store) {
          std::memset(line + 1, 0, (static_cast<size_t>(z) * J - 1) * sizeof(uint32_t));
        }
        c = 1 + z;
      } else {
        if (id == 0) {
          // The reference sample takes the first member of the first pair.
          uint32_t unused;
          uint32_t codes[kMaxPairs];
          if (ScanCodewords(r, codes, J / 2)) {
            Pair(codes[0], extA, extB, unused, line[1]);
            for (int32_t i = 2; i < J; i += 2) {
              Pair(codes[i / 2], extA, extB, line[i], line[i + 1]);
            }
          } else {
            Pair(Codeword(r, st), extA, extB, unused, line[1]);
            for (int32_t i = 2; i < J; i += 2) {
              Pair(Codeword(r, st), extA, extB, line[i], line[i + 1]);
            }
          }
        } else if (id == noCompression) {
          RawSamples(r, line + 1, J - 1, n);
        } else {
          Codewords(r, st, line + 1, J - 1);
          if (id > 1) {
            LowParts(r, line + 1, J - 1, id - 1);
          }
        }
        c = 2;
      }
      cur = line + static_cast<size_t>(c - 1) * J;
    }

    while (c <= B) {
      if (r.p > st.limit) {
        WithReader(r, [&](Reader& t) { st.Overrun(t); });
      }
      r.Refill();
      const uint32_t id = r.Take(idBits);
      if (id == 1) {
        Codewords(r, st, cur, J);
      } else if (id == 0) {
        if (r.Take(1) == 0) {
          const int32_t z = ZeroRun(r, st, c, B);
          if (store) {
            std::memset(cur, 0, static_cast<size_t>(z) * J * sizeof(uint32_t));
          }
          c += z;
          cur += static_cast<size_t>(z) * J;
          continue;
        }
        uint32_t codes[kMaxPairs];
        if (ScanCodewords(r, codes, J / 2)) {
          for (int32_t i = 0; i < J; i += 2) {
            Pair(codes[i / 2], extA, extB, cur[i], cur[i + 1]);
          }
        } else {
          for (int32_t i = 0; i < J; i += 2) {
            Pair(Codeword(r, st), extA, extB, cur[i], cur[i + 1]);
          }
        }
      } else if (id == noCompression) {
        RawSamples(r, cur, J, n);
      } else {
        Codewords(r, st, cur, J);
        LowParts(r, cur, J, id - 1);
      }
      ++c;
      cur += J;
    }

    if (st.allStaged && st.PastInput(r)) {
      throw kPastInput;
    }
    if (store) {
      total += WriteSamples(line, Ptr() + total);
    } else {
      total += lineBytes;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

namespace {

// The edges of the inverse mapping are data dependent and alternate in real images:
// conditional moves, not branches, which compilers do not always choose by themselves.
// Returns lhs > rhs ? ifTrue : ifFalse.
RICE_INLINE int64_t SelectGreater(int64_t lhs, int64_t rhs, int64_t ifTrue, int64_t ifFalse) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("cmpq %[rhs], %[lhs]\n\tcmovgq %[t], %[r]"
          : [r] "+r"(ifFalse)
          : [lhs] "r"(lhs), [rhs] "r"(rhs), [t] "r"(ifTrue)
          : "cc");
  return ifFalse;
#else
  return lhs > rhs ? ifTrue : ifFalse;
#endif
}

struct Store1 {
  static constexpr int kBytes = 1;
#if RICE_SSE2
  // 16 samples of 0 .. 255 in 16-bit lanes.
  RICE_INLINE void Vector16(uint8_t* o, __m128i a, __m128i b) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
  }
  // 16 samples of 0 .. 255.
  RICE_INLINE void Vector(uint8_t* o, __m128i a, __m128i b, __m128i c, __m128i d) const {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
  }
#endif
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const { o[0] = static_cast<uint8_t>(v); }
};
#if RICE_SSE2
// 8 samples of 0 .. 65535 as 16-bit lanes (the signed pack needs them offset by 32768).
RICE_INLINE __m128i Pack16(__m128i a, __m128i b) {
  const __m128i offset = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, offset), _mm_sub_epi32(b, offset)),
                       _mm_set1_epi16(-32768));
}
RICE_INLINE __m128i SwapBytes16(__m128i v) {
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

struct Store2Msb {
  static constexpr int kBytes = 2;
  static constexpr bool kMsb = true;
#if RICE_SSE2
  RICE_INLINE void Vector16(uint8_t* o, __m128i a, __m128i b) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), SwapBytes16(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), SwapBytes16(b));
  }
  RICE_INLINE void Vector(uint8_t* o, __m128i a, __m128i b, __m128i c, __m128i d) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), SwapBytes16(Pack16(a, b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), SwapBytes16(Pack16(c, d)));
  }
#endif
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v >> 8);
    o[1] = static_cast<uint8_t>(v);
  }
};
struct Store2Lsb {
  static constexpr int kBytes = 2;
  static constexpr bool kMsb = false;
#if RICE_SSE2
  RICE_INLINE void Vector16(uint8_t* o, __m128i a, __m128i b) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
  }
  RICE_INLINE void Vector(uint8_t* o, __m128i a, __m128i b, __m128i c, __m128i d) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), Pack16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), Pack16(c, d));
  }
#endif
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
  }
};
struct Store4Msb {
  static constexpr int kBytes = 4;
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v >> 24);
    o[1] = static_cast<uint8_t>(v >> 16);
    o[2] = static_cast<uint8_t>(v >> 8);
    o[3] = static_cast<uint8_t>(v);
  }
};
struct Store4Lsb {
  static constexpr int kBytes = 4;
  RICE_INLINE void operator()(uint8_t* o, uint32_t v) const {
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v >> 16);
    o[3] = static_cast<uint8_t>(v >> 24);
  }
};

}  // namespace

int32_t CRiceDecompression::WriteSamples(const uint32_t* values, uint8_t* out) {
  m_outPtr = out;
  int32_t count = m_pixelsPerLine;
  if (Capacity() < count) {
    count = Capacity();
  }
  if (m_nnPreprocess == 1) {
    WriteSamplesNN(values, count);
  } else if (m_bytesPerSample == 1) {
    StorePlain(values, count, Store1{});
  } else if (m_bytesPerSample == 2) {
    if (m_msbFirst) {
      StorePlain(values, count, Store2Msb{});
    } else {
      StorePlain(values, count, Store2Lsb{});
    }
  } else if (m_msbFirst) {
    StorePlain(values, count, Store4Msb{});
  } else {
    StorePlain(values, count, Store4Lsb{});
  }
  return static_cast<int32_t>(m_outPtr - out);
}

template <class Store>
void CRiceDecompression::StorePlain(const uint32_t* values, int32_t count, Store store) {
  uint8_t* o = m_outPtr;
  for (int32_t i = 0; i < count; ++i) {
    store(o, values[i]);
    o += Store::kBytes;
  }
  m_outPtr = o;
}

void CRiceDecompression::WriteSamplesNN(const uint32_t* values, int32_t count) {
  if (m_bytesPerSample == 1) {
    StoreMapped(values, count, Store1{});
  } else if (m_bytesPerSample == 2) {
    if (m_msbFirst) {
      StoreMapped(values, count, Store2Msb{});
    } else {
      StoreMapped(values, count, Store2Lsb{});
    }
  } else if (m_msbFirst) {
    StoreMapped(values, count, Store4Msb{});
  } else {
    StoreMapped(values, count, Store4Lsb{});
  }
}

namespace {

#if RICE_SSE2
// Largest sample for which the 16-bit lanes below hold every intermediate value exactly:
// twice a prediction plus a residual stays below 2^15.
constexpr int64_t kNarrowMax = 8191;

// Sixteen samples at a time in 16-bit lanes, for samples of up to 13 bits. The same
// running sum as the 32-bit lanes below, checked in one comparison per sixteen samples:
// with a prediction p in 0 .. M, the step is inside both edges exactly when
// delta - 2p <= 0 and delta + 2p <= 2M, and the largest of each (the sum saturating,
// so that a residual of 2^15 or more cannot wrap round) decides for the whole group.
// Up to the first sample that fails the check every prediction is exact, so the check
// at that sample is exact too; what the lanes hold after it does not matter, as the
// exact rule redoes the group.
#if RICE_AVX2
// The same in one 256-bit vector per group of sixteen, on processors that have AVX2.
// Runs while the groups pass the check; returns at the first group that fails (x is
// then the sample before it) or when fewer than sixteen samples are left.
template <class Store>
__attribute__((target("avx2"))) RICE_NOINLINE void StoreMappedNarrowAvx2(
    const uint32_t* values, int32_t count, int64_t maxSample, int64_t& x, int32_t& i,
    uint8_t*& o) {
  const __m256i twiceMaxV = _mm256_set1_epi16(static_cast<int16_t>(2 * maxSample));
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wideBits = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF8000u));
  __m256i carry = _mm256_set1_epi16(static_cast<int16_t>(x));
  int32_t at = i;
  uint8_t* out = o;
  while (at + 16 <= count) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at + 8));
    // Residuals of 2^15 or more.
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), wideBits)) break;
    const __m256i d = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    const __m256i step = _mm256_xor_si256(_mm256_srli_epi16(d, 1),
                                          _mm256_sub_epi16(zero, _mm256_and_si256(d, one)));
    __m256i t = _mm256_add_epi16(step, _mm256_slli_si256(step, 2));
    t = _mm256_add_epi16(t, _mm256_slli_si256(t, 4));
    t = _mm256_add_epi16(t, _mm256_slli_si256(t, 8));
    // Each half's own total in all its lanes; the upper half adds the lower half's.
    const __m256i tops = _mm256_unpackhi_epi64(_mm256_shufflehi_epi16(t, 0xFF),
                                               _mm256_shufflehi_epi16(t, 0xFF));
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(t, _mm256_permute2x128_si256(tops, tops, 0x08)),
                         carry);
    const __m256i twice = _mm256_add_epi16(_mm256_sub_epi16(sum, step),
                                           _mm256_sub_epi16(sum, step));
    const __m256i bad =
        _mm256_or_si256(_mm256_cmpgt_epi16(_mm256_adds_epi16(d, twice), twiceMaxV),
                        _mm256_cmpgt_epi16(_mm256_sub_epi16(d, twice), zero));
    if (!_mm256_testz_si256(bad, bad)) break;
    if constexpr (Store::kBytes == 1) {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    } else if constexpr (Store::kMsb) {
      const __m256i swapped = _mm256_or_si256(_mm256_slli_epi16(sum, 8), _mm256_srli_epi16(sum, 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), swapped);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum);
    }
    out += 16 * Store::kBytes;
    at += 16;
    carry = _mm256_add_epi16(carry, _mm256_add_epi16(_mm256_permute4x64_epi64(tops, 0x00),
                                                     _mm256_permute4x64_epi64(tops, 0xFF)));
  }
  x = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(carry)));
  i = at;
  o = out;
}

// LRIT_RICE_BASELINE set in the environment keeps to the SSE2 paths, so that the tests
// cover them on processors with AVX2 as well.
bool HasAvx2() {
  static const bool has = [] {
    if (std::getenv("LRIT_RICE_BASELINE") != nullptr) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

template <class Store, class Exact>
RICE_INLINE void StoreMappedNarrow(const uint32_t* values, int32_t count, Store store,
                                   int64_t maxSample, int64_t& x, int32_t& i, uint8_t*& o,
                                   Exact& exact) {
  const __m128i twiceMaxV = _mm_set1_epi16(static_cast<int16_t>(2 * maxSample));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
#if RICE_AVX2
  if (HasAvx2()) {
    while (i + 16 <= count) {
      if (x >= 0 && x <= maxSample) {
        StoreMappedNarrowAvx2<Store>(values, count, maxSample, x, i, o);
        if (i + 16 > count) break;
      }
      exact(i + 16);
    }
    return;
  }
#endif
  // The running sample stays in the vector registers from one group to the next.
  __m128i carry = _mm_setzero_si128();
  bool inVector = false;
  while (i + 16 <= count) {
    if (!inVector && x >= 0 && x <= maxSample) {
      carry = _mm_set1_epi16(static_cast<int16_t>(x));
      inVector = true;
    }
    if (inVector) {
      const __m128i before = carry;
      __m128i worst = zero;  // largest delta + 2p, at most 2M where good
      __m128i below = zero;  // largest delta - 2p, at most 0 where good
      __m128i wide = zero;
      __m128i sums[2];
      for (int v = 0; v < 2; ++v) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8 * v));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8 * v + 4));
        wide = _mm_or_si128(wide, _mm_or_si128(a, b));
        // Exact for residuals below 2^15; larger ones are caught through `wide`.
        const __m128i d = _mm_packs_epi32(a, b);
        const __m128i step =
            _mm_xor_si128(_mm_srli_epi16(d, 1), _mm_sub_epi16(zero, _mm_and_si128(d, one)));
        __m128i sum = _mm_add_epi16(step, _mm_slli_si128(step, 2));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
        sum = _mm_add_epi16(sum, carry);
        const __m128i predicted = _mm_sub_epi16(sum, step);
        const __m128i twice = _mm_add_epi16(predicted, predicted);
        below = _mm_max_epi16(below, _mm_sub_epi16(d, twice));
        worst = _mm_max_epi16(worst, _mm_adds_epi16(d, twice));
        sums[v] = sum;
        const __m128i top = _mm_shufflehi_epi16(sum, 0xFF);
        carry = _mm_unpackhi_epi64(top, top);
      }
      // Residuals of 2^15 or more: a set bit from 15 up saturates to a lane above M.
      below = _mm_max_epi16(below, _mm_packs_epi32(_mm_srli_epi32(wide, 15), zero));
      const __m128i bad =
          _mm_or_si128(_mm_cmpgt_epi16(worst, twiceMaxV), _mm_cmpgt_epi16(below, zero));
      if (_mm_movemask_epi8(bad) == 0) {
        store.Vector16(o, sums[0], sums[1]);
        o += 16 * Store::kBytes;
        i += 16;
        continue;
      }
      x = static_cast<uint16_t>(_mm_cvtsi128_si32(before));
      inVector = false;
    }
    exact(i + 16);
  }
  if (inVector) {
    x = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
  }
}
#endif

}  // namespace

// Inverse of the CCSDS 121.0-B-2 prediction error mapper for the unit-delay
// predictor, with bounds 0 and m_maxSample. The arithmetic is exact in 64 bits; a
// residual above m_maxSample can take the sample out of range, and the next prediction
// is then made from that out-of-range value.
template <class Store>
void CRiceDecompression::StoreMapped(const uint32_t* values, int32_t count, Store store) {
  if (count <= 0) {
    return;
  }
  uint8_t* o = m_outPtr;
  const int64_t maxSample = m_maxSample;
  const int64_t twiceMax = 2 * maxSample;
  int64_t x = values[0];
  store(o, static_cast<uint32_t>(x));
  o += Store::kBytes;
  int32_t i = 1;
  auto exact = [&](int32_t end) {
    for (; i < end; ++i) {
      const int64_t delta = values[i];
      const int64_t twice = x + x;
      // Odd residuals step down, even ones step up: x + delta/2 or x - (delta+1)/2.
      const int64_t inner = x + ((delta >> 1) ^ -(delta & 1));
      const int64_t upper = SelectGreater(twice, twiceMax - delta, maxSample - delta, inner);
      x = SelectGreater(delta, twice - 1, delta, upper);
      store(o, static_cast<uint32_t>(x));
      o += Store::kBytes;
    }
  };
#if RICE_SSE2
  if constexpr (Store::kBytes <= 2) {
    if (maxSample <= kNarrowMax) {
      StoreMappedNarrow(values, count, store, maxSample, x, i, o, exact);
    }
    // Away from the edges (residual below twice the distance of the prediction to either
    // bound) the mapping is a running sum of +delta/2 and -(delta+1)/2 steps. Sixteen
    // samples at a time are summed on that assumption and then checked; where the check
    // fails, the exact rule redoes those sixteen.
    const __m128i maxV = _mm_set1_epi32(static_cast<int32_t>(maxSample));
    const __m128i twiceMaxV = _mm_set1_epi32(static_cast<int32_t>(twiceMax));
    const __m128i one = _mm_set1_epi32(1);
    while (i + 16 <= count) {
      if (x >= 0 && x <= maxSample) {
        __m128i carry = _mm_set1_epi32(static_cast<int32_t>(x));
        __m128i bad = _mm_setzero_si128();
        __m128i sums[4];
        for (int v = 0; v < 4; ++v) {
          const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 4 * v));
          // Residuals above the largest sample (or above 2^31, negative here) are edges.
          bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(d, maxV),
                                               _mm_cmplt_epi32(d, _mm_setzero_si128())));
          const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(d, one));
          const __m128i step = _mm_xor_si128(_mm_srli_epi32(d, 1), odd);
          __m128i sum = _mm_add_epi32(step, _mm_slli_si128(step, 4));
          sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
          sum = _mm_add_epi32(sum, carry);
          const __m128i predicted = _mm_sub_epi32(sum, step);
          const __m128i twice = _mm_add_epi32(predicted, predicted);
          // Good: delta < 2 * prediction and delta + 2 * prediction <= 2 * maxSample.
          const __m128i lowEdge = _mm_cmpgt_epi32(one, _mm_sub_epi32(twice, d));
          const __m128i highEdge = _mm_cmpgt_epi32(_mm_add_epi32(d, twice), twiceMaxV);
          bad = _mm_or_si128(bad, _mm_or_si128(lowEdge, highEdge));
          sums[v] = sum;
          carry = _mm_shuffle_epi32(sum, 0xFF);
        }
        if (_mm_movemask_epi8(bad) == 0) {
          store.Vector(o, sums[0], sums[1], sums[2], sums[3]);
          o += 16 * Store::kBytes;
          x = _mm_cvtsi128_si32(carry);
          i += 16;
          continue;
        }
      }
      exact(i + 16);
    }
  }
#endif
  exact(count);
  m_outPtr = o;
}
