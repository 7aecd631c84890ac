// Decoder for image data coded with the CCSDS 121.0-B-2 lossless data compression
// algorithm (adaptive Rice coding), as carried in compressed LRIT image packets: set-up,
// the packet entry and the line/block loop. The bit reader and codeword scanning are in
// rice/detail/bit_reader.h, the storing of decoded lines in sample_output.cpp.
//
// A packet is one bit stream of scan lines, each of ceil(P / J) blocks of J samples,
// with no alignment between lines or blocks. Each block starts with an option
// identifier (the code option identification key of CCSDS 121.0-B-2); with the unit-delay
// predictor the first block of every line also carries an n-bit reference sample.
//
// Speed matters here: every compressed packet of the downlink goes through the decoder,
// and file output's decoding threads must keep pace with the link. Every fast path gives
// exactly what the one-codeword-at-a-time rules give (the tests compare them with an
// independent codec).

#include "rice/RiceDecompression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "rice/detail/bit_reader.h"
#include "rice/detail/simd.h"

// CRiceDecompression keeps its given name outside the project namespace; the pieces it
// is built from are in lrit::rice_detail.
using namespace lrit::rice_detail;

namespace lrit::rice_detail {
namespace {

// The decoding exceptions, thrown as pointers to char. Nothing inspects the text.
const char kRunPastLine[] = "Decoded more blocks than in scanline.  Check -s value.";
const char kBadParameters[] = "Rice parameters cannot be decoded.";

constexpr int32_t kLineEntries = 65536;  // decoded values of one scan line
constexpr int32_t kMaxPairs = 32;        // second-extension codes of a block of 64
constexpr int32_t kSegmentBlocks = 64;   // CCSDS 121.0-B-2 zero-block option: segment size

// Working storage of one packet decode: about 280 KB, too large for the stack of every
// platform the capture program runs on, and not worth an allocation per packet. One
// copy per thread keeps separate decompressor objects independent.
struct Workspace {
  uint32_t line[kLineEntries];
  uint8_t stage[STAGE_BYTES];
};
thread_local Workspace t_workspace;

// The per-object lookup tables are the same for every object: built once at compile
// time and copied, since a decompressor is built for every compressed packet.
struct Tables {
  int32_t leadingZeros[256];
  uint8_t secondExtA[36];
  uint8_t secondExtB[36];
};

constexpr Tables MakeTables() {
  Tables t{};
  t.leadingZeros[0] = 8;
  for (int k = 0; k < 8; ++k) {
    for (int v = 1 << k; v < (2 << k); ++v) {
      t.leadingZeros[v] = 7 - k;
    }
  }
  // Second-extension code of the pair (a, b): (a + b)(a + b + 1) / 2 + b
  // (CCSDS 121.0-B-2, second-extension option).
  for (int a = 0; a <= 7; ++a) {
    for (int b = 0; b <= 7 - a; ++b) {
      const int index = b + (a + b) * (a + b + 1) / 2;
      t.secondExtA[index] = static_cast<uint8_t>(a);
      t.secondExtB[index] = static_cast<uint8_t>(b);
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace
}  // namespace lrit::rice_detail

CRiceDecompression::CRiceDecompression(int32_t flags, int32_t bitsPerPixel,
                                       int32_t pixelsPerBlock, int32_t pixelsPerLine,
                                       int32_t linesPerPacket)
    : CRiceDecompression(flags, bitsPerPixel, pixelsPerBlock, pixelsPerLine, linesPerPacket,
                         nullptr) {}

CRiceDecompression::CRiceDecompression(int32_t flags, int32_t bitsPerPixel,
                                       int32_t pixelsPerBlock, int32_t pixelsPerLine,
                                       int32_t linesPerPacket, uint8_t* buffer)
    : CPacketDecompression(CapacityFor(bitsPerPixel, pixelsPerLine, linesPerPacket), buffer),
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
      pixelsPerLine > MAX_CAPACITY || linesPerPacket > MAX_CAPACITY) {
    return 0;
  }
  const int64_t bytesPerSample = bitsPerPixel > 16 ? 4 : bitsPerPixel > 8 ? 2 : 1;
  const int64_t bytes = bytesPerSample * pixelsPerLine * linesPerPacket;
  return bytes > MAX_CAPACITY ? 0 : static_cast<int32_t>(bytes);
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

  std::memcpy(m_leadingZeros, kTables.leadingZeros, sizeof m_leadingZeros);
  std::memcpy(m_secondExtA, kTables.secondExtA, sizeof m_secondExtA);
  std::memcpy(m_secondExtB, kTables.secondExtB, sizeof m_secondExtB);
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

namespace lrit::rice_detail {
namespace {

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
}  // namespace lrit::rice_detail

int32_t CRiceDecompression::DecodePacket() {
  if (m_inLength <= 0) {
    return 0;
  }
  if (!Decodable(m_bitsPerPixel, m_pixelsPerBlock, m_pixelsPerLine)) {
    throw kBadParameters;
  }

  Workspace& ws = t_workspace;
  uint32_t* const line = ws.line;
  Stager st{m_inPtr, m_inLength, m_leadingZeros, ws.stage, (static_cast<int64_t>(m_inLength) + 1) / 2};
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
          if (id > 1) {
            SplitSamples(r, st, line + 1, J - 1, id - 1);
          } else {
            Codewords(r, st, line + 1, J - 1);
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
        SplitSamples(r, st, cur, J, id - 1);
      }
      ++c;
      cur += J;
    }

    if (st.allStaged && st.PastInput(r)) {
      throw PAST_INPUT;
    }
    if (store) {
      total += WriteSamples(line, Ptr() + total);
    } else {
      total += lineBytes;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

