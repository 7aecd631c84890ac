// Reed-Solomon (255,223) of CCSDS 131.0-B-3 section 4. One division register by the
// generator, a table step on four 64-bit words a symbol, gives both the parity and the
// check of a received codeword (a clean one costs that alone); the syndromes of a damaged
// one come from the register's 32 coefficients. Then Berlekamp-Massey with erasures, Chien
// search and Forney's formula.
#include "coding/reed_solomon.h"

#include <algorithm>

namespace lrit::coding {
namespace {

constexpr int kFieldPoly = 0x187;  // x^8 + x^7 + x^2 + x + 1
constexpr int kFirstRoot = 112;    // generator roots (alpha^11)^j, j = 112..143
constexpr int kRootStep = 11;
constexpr int kNN = 255;
constexpr int kParity = static_cast<int>(RS_PARITY);
constexpr uint8_t kLogZero = 255;  // log of 0 (no power of alpha gives 0)

// The conventional-to-dual basis matrix of CCSDS 101.0-B-6 Annex A, one row per bit of the
// conventional symbol, its most significant bit first.
constexpr uint8_t kDualRows[8] = {0x8d, 0xef, 0xec, 0x86, 0xfa, 0x99, 0xaf, 0x7b};

struct Tables {
  uint8_t exp[2 * kNN];        // alpha^i for i = 0..509 (sums of two logs need no reduction)
  uint8_t log[256];            // log[0] = kLogZero
  uint8_t to_conventional[256];
  uint8_t to_dual[256];
  // The division register's step for a feedback symbol f: f g_m for the generator's
  // coefficients g_0..g_31 (g_32 = 1), coefficient m in byte m % 8 of word (31 - m) / 8,
  // so that the 32-symbol register shifts as four 64-bit words.
  uint64_t step[256][4];
  uint8_t root_mul[kParity][256];  // x * alpha^(11 (112 + j)), the syndromes' Horner step
  uint8_t unshift_log[kParity];    // log of alpha^(11 (112 + j))^-32
};

constexpr uint8_t Mul(const Tables& t, uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return t.exp[t.log[a] + t.log[b]];
}

constexpr Tables Build() {
  Tables t{};
  int x = 1;
  for (int i = 0; i < kNN; ++i) {
    t.exp[i] = static_cast<uint8_t>(x);
    t.exp[i + kNN] = static_cast<uint8_t>(x);
    t.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= kFieldPoly;
  }
  t.log[0] = kLogZero;
  for (int u = 0; u < 256; ++u) {
    int d = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (u & (0x80 >> bit)) d ^= kDualRows[bit];
    t.to_dual[u] = static_cast<uint8_t>(d);
    t.to_conventional[d] = static_cast<uint8_t>(u);
  }
  // g(x) = prod (x + alpha^(11 j)), lowest coefficient first.
  uint8_t g[kParity + 1] = {1};
  for (int j = 0; j < kParity; ++j) {
    const uint8_t root = t.exp[(kRootStep * (kFirstRoot + j)) % kNN];
    for (int m = j + 1; m > 0; --m) g[m] = static_cast<uint8_t>(g[m - 1] ^ Mul(t, g[m], root));
    g[0] = Mul(t, g[0], root);
  }
  for (int v = 0; v < 256; ++v)
    for (int m = 0; m < kParity; ++m)
      t.step[v][(kParity - 1 - m) / 8] |= static_cast<uint64_t>(Mul(t, static_cast<uint8_t>(v), g[m]))
                                          << (8 * (m % 8));
  for (int j = 0; j < kParity; ++j) {
    const int root_log = (kRootStep * (kFirstRoot + j)) % kNN;
    for (int v = 0; v < 256; ++v)
      t.root_mul[j][v] = Mul(t, static_cast<uint8_t>(v), t.exp[root_log]);
    t.unshift_log[j] = static_cast<uint8_t>((kNN - (32 * root_log) % kNN) % kNN);
  }
  return t;
}

constexpr Tables kT = Build();

// alpha^e for any integer e.
inline uint8_t Pow(int e) {
  e %= kNN;
  if (e < 0) e += kNN;
  return kT.exp[e];
}
inline uint8_t Mul(uint8_t a, uint8_t b) { return Mul(kT, a, b); }
inline uint8_t Div(uint8_t a, uint8_t b) {  // b != 0
  if (a == 0) return 0;
  return kT.exp[kT.log[a] + kNN - kT.log[b]];
}

// The division register of every codeword of a block (at most 5) run over its first
// `symbols` symbols (dual basis in the block): c(x) x^32 mod g(x), 32 coefficients in four
// words, the highest in the top byte of word 0. Over the data it is the parity; over the
// whole codeword it is zero exactly for a codeword. The codewords run side by side, so
// that their registers' chains overlap.
using Register = uint64_t[4];

void Divide(const uint8_t* block, size_t depth, size_t symbols, Register* r) {
  for (size_t c = 0; c < depth; ++c) r[c][0] = r[c][1] = r[c][2] = r[c][3] = 0;
  for (size_t k = 0; k < symbols; ++k) {
    const uint8_t* row = block + depth * k;
    for (size_t c = 0; c < depth; ++c) {
      uint64_t* w = r[c];
      const uint8_t feedback = kT.to_conventional[row[c]] ^ static_cast<uint8_t>(w[0] >> 56);
      const uint64_t* step = kT.step[feedback];
      w[0] = (w[0] << 8 | w[1] >> 56) ^ step[0];
      w[1] = (w[1] << 8 | w[2] >> 56) ^ step[1];
      w[2] = (w[2] << 8 | w[3] >> 56) ^ step[2];
      w[3] = (w[3] << 8) ^ step[3];
    }
  }
}

bool IsZero(const Register& r) { return (r[0] | r[1] | r[2] | r[3]) == 0; }

// Coefficient m of a register.
inline uint8_t Coefficient(const Register& r, int m) {
  return static_cast<uint8_t>(r[(kParity - 1 - m) / 8] >> (8 * (m % 8)));
}

// Syndromes c(alpha^(11 (112 + j))) from the register R = c x^32 mod g: the roots are g's,
// so R(root) = c(root) root^32.
void Syndromes(const Register& r, uint8_t* s) {
  for (int j = 0; j < kParity; ++j) {
    uint8_t acc = 0;
    for (int m = kParity - 1; m >= 0; --m) acc = kT.root_mul[j][acc] ^ Coefficient(r, m);
    s[j] = acc == 0 ? 0 : kT.exp[kT.log[acc] + kT.unshift_log[j]];
  }
}

// Symbol i of a codeword is the coefficient of x^(254 - i); its locator is
// X = (alpha^11)^(254 - i).
inline int LocatorLog(int i) { return (kRootStep * (kNN - 1 - i)) % kNN; }

// Errors-and-erasures decoding of one codeword (conventional basis) with syndromes `s`
// and `n_erasures` erased positions, leaving `reserve` parity symbols unspent. Corrects
// `word` and returns the symbols changed, or -1 (word untouched) when the pattern is
// beyond that.
int Solve(uint8_t* word, const uint8_t* s, const int* erasures, int n_erasures, int reserve) {
  if (n_erasures > kParity - reserve) return -1;
  constexpr int kLen = 2 * kParity + 2;  // room for B's shifts
  uint8_t lambda[kLen] = {1};
  for (int k = 0; k < n_erasures; ++k) {
    const uint8_t x = Pow(LocatorLog(erasures[k]));
    for (int m = k + 1; m > 0; --m) lambda[m] ^= Mul(lambda[m - 1], x);
  }
  uint8_t b[kLen];
  for (int m = 0; m < kLen; ++m) b[m] = lambda[m];
  // The highest coefficients that may be non-zero, so that the loops stop there.
  int top_lambda = n_erasures, top_b = n_erasures;
  int length = n_erasures;
  for (int r = n_erasures + 1; r <= kParity; ++r) {
    uint8_t delta = 0;
    for (int i = 0; i < r && i <= top_lambda; ++i) delta ^= Mul(lambda[i], s[r - 1 - i]);
    const int shifted = std::min(top_b + 1, kLen - 1);
    if (delta == 0) {
      for (int m = shifted; m > 0; --m) b[m] = b[m - 1];
      b[0] = 0;
      top_b = shifted;
      continue;
    }
    const int top = std::max(top_lambda, shifted);
    uint8_t next[kLen];
    next[0] = lambda[0];
    for (int m = 1; m <= top; ++m) next[m] = lambda[m] ^ Mul(delta, b[m - 1]);
    if (2 * length <= r + n_erasures - 1) {
      length = r + n_erasures - length;
      for (int m = 0; m <= top_lambda; ++m) b[m] = Div(lambda[m], delta);
      for (int m = top_lambda + 1; m <= top_b; ++m) b[m] = 0;
      top_b = top_lambda;
    } else {
      for (int m = shifted; m > 0; --m) b[m] = b[m - 1];
      b[0] = 0;
      top_b = shifted;
    }
    for (int m = 0; m <= top; ++m) lambda[m] = next[m];
    top_lambda = top;
  }
  int degree = 0;
  for (int m = kLen - 1; m > 0; --m)
    if (lambda[m] != 0) {
      degree = m;
      break;
    }
  // 2 * errors + erasures <= 32 - reserve, and the locator as long as the register found.
  if (degree != length || degree < n_erasures || 2 * degree - n_erasures > kParity - reserve)
    return -1;

  // Chien search: the roots X^-1 of the locator, for d = 254 - i from 0 up (X^-1 =
  // alpha^(-11 d)), each term lambda_m X^-m kept as a log and stepped by -11 m.
  int positions[kParity];
  int found = 0;
  int term[kParity + 1];
  int step[kParity + 1];
  for (int m = 0; m <= degree; ++m) {
    term[m] = lambda[m] == 0 ? -1 : kT.log[lambda[m]];
    step[m] = kNN - (kRootStep * m) % kNN;  // -11 m modulo 255, as an addition
  }
  for (int i = kNN - 1; i >= 0; --i) {
    uint8_t sum = 0;
    for (int m = 0; m <= degree; ++m) {
      if (term[m] < 0) continue;
      sum ^= kT.exp[term[m]];
      term[m] += step[m];
      if (term[m] >= kNN) term[m] -= kNN;
    }
    if (sum == 0) {
      if (found == degree) return -1;
      positions[found++] = i;
    }
  }
  if (found != degree) return -1;

  // Forney: e = X^(1 - 112) omega(X^-1) / lambda'(X^-1), omega = S lambda mod x^32.
  uint8_t omega[kParity] = {};
  for (int k = 0; k < kParity; ++k)
    for (int m = 0; m <= k && m <= degree; ++m) omega[k] ^= Mul(lambda[m], s[k - m]);
  uint8_t values[kParity];
  for (int k = 0; k < found; ++k) {
    const int x_log = LocatorLog(positions[k]);
    const int inv = kNN - x_log;
    uint8_t num = 0;
    for (int m = 0; m < kParity; ++m)
      if (omega[m] != 0) num ^= Pow(kT.log[omega[m]] + m * inv);
    uint8_t den = 0;
    for (int m = 1; m <= degree; m += 2)
      if (lambda[m] != 0) den ^= Pow(kT.log[lambda[m]] + (m - 1) * inv);
    if (den == 0) return -1;
    values[k] = Mul(Div(num, den), Pow(x_log * (1 - kFirstRoot)));
  }
  // The corrected word must be a codeword: its syndromes, the received ones less the
  // corrections' (e X^(112 + j) each), all zero. Anything else is a pattern the algebra
  // mistook, and the word stays as it came.
  for (int j = 0; j < kParity; ++j) {
    uint8_t syndrome = s[j];
    for (int k = 0; k < found; ++k)
      if (values[k] != 0)
        syndrome ^= Pow(kT.log[values[k]] + LocatorLog(positions[k]) * (kFirstRoot + j));
    if (syndrome != 0) return -1;
  }
  int changed = 0;
  for (int k = 0; k < found; ++k) {
    word[positions[k]] ^= values[k];
    if (values[k] != 0) ++changed;
  }
  return changed;
}

bool ValidShape(size_t size, int interleave) {
  return interleave >= 1 && interleave <= RS_MAX_INTERLEAVE &&
         size == RS_N * static_cast<size_t>(interleave);
}

}  // namespace

rs_outcome DecodeCodeblock(std::span<uint8_t> block, int interleave,
                           std::span<const uint8_t> erased) {
  return DecodeCodeblock(block, interleave, erased, RS_ERASURE_RESERVE);
}

rs_outcome DecodeCodeblock(std::span<uint8_t> block, int interleave,
                           std::span<const uint8_t> erased, unsigned reserve) {
  rs_outcome out;
  if (!ValidShape(block.size(), interleave)) return out;
  if (!erased.empty() && erased.size() != block.size()) return out;
  const auto depth = static_cast<size_t>(interleave);
  Register registers[RS_MAX_INTERLEAVE];
  Divide(block.data(), depth, RS_N, registers);
  for (size_t c = 0; c < depth; ++c) {
    if (IsZero(registers[c])) continue;
    uint8_t s[kParity];
    Syndromes(registers[c], s);
    uint8_t word[kNN];
    for (size_t k = 0; k < RS_N; ++k) word[k] = kT.to_conventional[block[c + depth * k]];
    int changed = Solve(word, s, nullptr, 0, 0);
    if (changed < 0 && !erased.empty() && reserve < RS_PARITY) {
      int erasures[kParity];
      int count = 0;
      for (size_t k = 0; k < RS_N; ++k)
        if (erased[c + depth * k] != 0) {
          if (count == kParity) {
            count = kParity + 1;  // more than the code can fill in
            break;
          }
          erasures[count++] = static_cast<int>(k);
        }
      if (count > 0) changed = Solve(word, s, erasures, count, static_cast<int>(reserve));
    }
    if (changed < 0) {
      ++out.failed_codewords;
      continue;
    }
    out.corrected += static_cast<unsigned>(changed);
    for (size_t k = 0; k < RS_N; ++k) block[c + depth * k] = kT.to_dual[word[k]];
  }
  out.ok = out.failed_codewords == 0;
  return out;
}

void EncodeCodeblock(std::span<uint8_t> block, int interleave) {
  if (!ValidShape(block.size(), interleave)) return;
  const auto depth = static_cast<size_t>(interleave);
  Register registers[RS_MAX_INTERLEAVE];
  Divide(block.data(), depth, RS_DATA, registers);
  for (size_t c = 0; c < depth; ++c)
    for (size_t k = 0; k < RS_PARITY; ++k)
      block[c + depth * (RS_DATA + k)] =
          kT.to_dual[Coefficient(registers[c], kParity - 1 - static_cast<int>(k))];
}

}  // namespace lrit::coding
