#include "coding/channel_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "coding/convolutional.h"
#include "coding/randomizer.h"
#include "coding/reed_solomon.h"
#include "coding/viterbi.h"

namespace lrit::coding {

namespace {

// Context decoded on each side of a CADU: a K=7 decoder's paths have merged well within
// five constraint lengths, so the CADU's own bits come out as a continuous decode would
// give them.
constexpr int64_t kContextBits = 96;
// How far a marker may wander from where the flywheel expects it (a demodulator that
// slips a symbol keeps the lock).
constexpr int64_t kSlack = 2;
// Markers a lock survives without seeing one; the CADUs between are still decoded, and
// the Reed-Solomon code judges them.
constexpr int kFlywheel = 4;
// Correlation over energy that finds a marker when searching (about 3.7 standard
// deviations of noise at 0 dB Es/N0, while a true marker at -1 dB is 3 above it), and the
// lower one that keeps it while locked, where only a few positions are looked at.
constexpr double kFind = 0.6;
constexpr double kKeep = 0.3;
// Markers of the other polarity in a row before an NRZ-L lock takes the carrier as
// turned by 180 degrees; one alone is noise or a single damaged frame.
constexpr int kPhaseVotes = 3;
// At most this many of a decoded marker's 32 bits wrong for it to count as a vote.
constexpr int kMarkerBitsWrong = 6;
// The buffer is cut at its front only once this much is behind the oldest symbol still
// needed, so that a small write does not move the whole buffer.
constexpr size_t kTrimSymbols = 1 << 16;

constexpr size_t kCaduBits = CADU_BYTES * 8;
constexpr int64_t kCaduSymbols = static_cast<int64_t>(CADU_SYMBOLS);
constexpr int kInterleave = 4;
constexpr double kEsN0Frames = 8;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

std::array<int8_t, MARKER_SYMBOLS> MarkerPattern(line_code code) {
  uint8_t level = 0;
  ConvolutionalEncoder encoder;
  std::array<int8_t, MARKER_SYMBOLS> pattern{};
  size_t at = 0;
  for (int i = 31; i >= 0; --i) {
    uint8_t bit = (ATTACHED_SYNC_MARKER >> i) & 1;
    if (code == line_code::nrz_m) bit = level ^= bit;
    const auto [g1, g2] = encoder.Encode(bit);
    if (31 - i < static_cast<int>(MARKER_KNOWN_FROM / 2)) continue;
    pattern[at++] = g1 ? -1 : 1;
    pattern[at++] = g2 ? -1 : 1;
  }
  return pattern;
}

marker_match MatchMarker(const int8_t* symbols, const std::array<int8_t, MARKER_SYMBOLS>& pattern) {
  int correlation = 0, energy = 0;
  for (size_t k = 0; k < MARKER_SYMBOLS; ++k) {
    correlation += symbols[k] * pattern[k];
    energy += std::abs(static_cast<int>(symbols[k]));
  }
  return {correlation, energy};
}

struct ChannelDecoder::state {
  explicit state(line_code preferred)
      : patterns{MarkerPattern(line_code::nrz_l), MarkerPattern(line_code::nrz_m)},
        code(preferred == line_code::nrz_m ? 1 : 0) {}

  // [0] NRZ-L, [1] NRZ-M.
  const std::array<std::array<int8_t, MARKER_SYMBOLS>, 2> patterns;
  std::vector<int8_t> buffer;
  int64_t base = 0;  // the stream index of buffer[0]
  bool locked = false;
  int64_t scan = 0;  // searching: the next position to look at
  int64_t next = 0;  // locked: where the next CADU's marker is expected
  int code;          // the line code taken: an index into patterns
  bool inverted = false;
  int misses = 0;
  int opposite = 0;  // NRZ-L: markers of the other polarity in a row
  ViterbiDecoder viterbi;
  std::vector<uint8_t> bits;
  std::array<uint8_t, CADU_BYTES> cadu{};

  int64_t End() const { return base + static_cast<int64_t>(buffer.size()); }
  const int8_t* At(int64_t position) const { return buffer.data() + (position - base); }

  // The marker of line code `c` at `position`, as a ratio of correlation to energy
  // (negative: inverted).
  double Ratio(int64_t position, int c) const {
    const marker_match m =
        MatchMarker(At(position + static_cast<int64_t>(MARKER_KNOWN_FROM)), patterns[c]);
    return m.energy > 0 ? static_cast<double>(m.correlation) / m.energy : 0.0;
  }
};

ChannelDecoder::ChannelDecoder(line_code code, FrameHandler on_frame)
    : state_(std::make_unique<state>(code)), on_frame_(std::move(on_frame)) {
  figures_.nrz_m = code == line_code::nrz_m;
}

ChannelDecoder::~ChannelDecoder() = default;

void ChannelDecoder::Symbols(std::span<const int8_t> symbols) {
  state& s = *state_;
  s.buffer.insert(s.buffer.end(), symbols.begin(), symbols.end());
  figures_.symbols += symbols.size();
  Run(false);
}

void ChannelDecoder::Flush() { Run(true); }

void ChannelDecoder::SetLock(bool locked) {
  state& s = *state_;
  if (s.locked == locked) return;
  s.locked = locked;
  figures_.locked = locked;
  ++figures_.lock_changes;
  figures_.last_lock_change = Now();
}

void ChannelDecoder::Run(bool final) {
  state& s = *state_;
  const int64_t marker_end = static_cast<int64_t>(MARKER_KNOWN_FROM + MARKER_SYMBOLS);
  for (;;) {
    const int64_t end = s.End();
    if (!s.locked) {
      // A candidate needs the next CADU's marker (and its slack) to be verified.
      bool found = false;
      int64_t p = std::max(s.scan, s.base);
      for (; p + kCaduSymbols + kSlack + marker_end <= end; ++p) {
        for (int c = 0; c < 2 && !found; ++c) {
          const double r = s.Ratio(p, c);
          if (std::abs(r) < kFind) continue;
          // NRZ-M markers take either polarity (the level before each depends on the data
          // before it); an NRZ-L stream keeps its polarity from one marker to the next.
          for (int64_t d = -kSlack; d <= kSlack && !found; ++d) {
            const double v = s.Ratio(p + kCaduSymbols + d, c);
            if (std::abs(v) >= kFind && (c == 1 || (v > 0) == (r > 0))) found = true;
          }
          if (found) {
            s.code = c;
            s.inverted = c == 0 && r < 0;
            figures_.nrz_m = c == 1;
            figures_.inverted = s.inverted;
          }
        }
        if (found) break;
      }
      if (!found) {
        s.scan = p;
        break;
      }
      s.next = p;
      s.misses = 0;
      s.opposite = 0;
      SetLock(true);
    }

    // Locked: the CADU at s.next, with context after it unless the stream has ended.
    const int64_t need = s.next + kCaduSymbols + (final ? 0 : 2 * kContextBits + kSlack + marker_end);
    if (need > end || s.next + kCaduSymbols > end) break;
    int64_t best = s.next;
    double best_ratio = 0;
    for (int64_t d = -kSlack; d <= kSlack; ++d) {
      const int64_t p = s.next + d;
      if (p < s.base || p + marker_end > end) continue;
      const double r = s.Ratio(p, s.code);
      if (std::abs(r) > std::abs(best_ratio)) {
        best_ratio = r;
        best = p;
      }
    }
    if (std::abs(best_ratio) >= kKeep) {
      s.next = best;
      s.misses = 0;
    } else if (++s.misses > kFlywheel) {
      SetLock(false);
      s.scan = s.next - kSlack;
      continue;
    }
    if (s.next + kCaduSymbols > end) break;
    DecodeAt(s.next);
    s.next += kCaduSymbols;
  }

  // What no later search or decode needs any more.
  const int64_t keep = (s.locked ? s.next : s.scan) - 2 * kContextBits - kSlack;
  if (keep - s.base > static_cast<int64_t>(kTrimSymbols) ||
      (final && keep > s.base)) {
    const int64_t cut = std::min<int64_t>(keep - s.base, static_cast<int64_t>(s.buffer.size()));
    if (cut > 0) {
      s.buffer.erase(s.buffer.begin(), s.buffer.begin() + cut);
      s.base += cut;
    }
  }
}

void ChannelDecoder::DecodeAt(int64_t position) {
  state& s = *state_;
  int64_t first = std::max(s.base, position - 2 * kContextBits);
  if ((position - first) % 2 != 0) ++first;
  const int64_t last = std::min(s.End(), position + kCaduSymbols + 2 * kContextBits);
  const std::span<const int8_t> window(s.At(first), static_cast<size_t>(last - first));
  s.bits.resize(window.size() / 2);
  s.viterbi.Decode(window, s.bits);
  const size_t offset = static_cast<size_t>(position - first) / 2;

  // NRZ-L: the polarity of this CADU from its decoded marker. The Reed-Solomon code cannot
  // tell it: the all-ones word is a codeword and the randomizer is an XOR, so a CADU
  // decoded with the wrong polarity passes as a valid codeblock of complemented bytes. The
  // marker's 32 bits tell it unless more than half of them are wrong. Markers of the other
  // polarity several times in a row turn the lock's polarity (and are told as a phase
  // change); a single one is decoded as it says and changes nothing else.
  bool inverted = s.inverted;
  if (s.code == 0) {
    int wrong = 0;  // marker bits that differ from the upright marker
    for (size_t b = 0; b < 32; ++b)
      wrong += s.bits[offset + b] != ((ATTACHED_SYNC_MARKER >> (31 - b)) & 1);
    if (wrong != 16) inverted = wrong > 16;
    const bool clear = std::min(wrong, 32 - wrong) <= kMarkerBitsWrong;
    if (clear && inverted != s.inverted) {
      if (++s.opposite >= kPhaseVotes) {
        s.inverted = inverted;
        figures_.inverted = inverted;
        ++figures_.phase_changes;
        s.opposite = 0;
      }
    } else if (clear) {
      s.opposite = 0;
    }
  }
  // The CADU's bytes from the decoded bits: NRZ-M levels turned back into bits (the level
  // before the marker comes from the context; at the very start of a stream it is
  // unknown, which touches only the marker's first bit), NRZ-L bits with the polarity off.
  uint8_t previous = offset > 0 ? s.bits[offset - 1] : 0;
  for (size_t byte = 0; byte < CADU_BYTES; ++byte) {
    uint8_t value = 0;
    for (size_t b = 0; b < 8; ++b) {
      const uint8_t level = s.bits[offset + byte * 8 + b];
      uint8_t bit;
      if (s.code == 1) {
        bit = level ^ previous;
        previous = level;
      } else {
        bit = level ^ (inverted ? 1 : 0);
      }
      value = static_cast<uint8_t>(value << 1 | bit);
    }
    s.cadu[byte] = value;
  }
  const std::span<uint8_t> codeblock(s.cadu.data() + 4, CADU_BYTES - 4);
  Derandomize(codeblock);
  // Errors only: erasures chosen where the Viterbi path disagreed most with the symbols
  // recovered no more frames down to -1.75 dB Es/N0 at 8, 16 or 24 a codeword, and each
  // erasure takes the margin that keeps a wrong codeword from passing (at 32 every
  // codeblock "decodes", to the wrong bytes).
  const rs_outcome rs = DecodeCodeblock(codeblock, kInterleave);

  frame_quality quality;
  quality.viterbi_corrected = CountCorrectedSymbols(window, s.bits, offset, kCaduBits);
  double m2 = 0, m4 = 0;
  const int8_t* symbols = s.At(position);
  for (int64_t i = 0; i < kCaduSymbols; ++i) {
    const double v = symbols[i];
    m2 += v * v;
    m4 += v * v * v * v;
  }
  quality.esn0_db = EsN0FromMoments(m2 / kCaduSymbols, m4 / kCaduSymbols);
  // The link's figure is smoothed over the last frames or so: one CADU's 16384 symbols
  // give it within about 0.3 dB, and a dish being aimed wants a steady reading.
  if (!std::isnan(quality.esn0_db))
    figures_.esn0_db = std::isnan(figures_.esn0_db)
                           ? quality.esn0_db
                           : figures_.esn0_db + (quality.esn0_db - figures_.esn0_db) / kEsN0Frames;
  figures_.viterbi_corrected += quality.viterbi_corrected;
  figures_.last_viterbi_corrected = quality.viterbi_corrected;
  if (!rs.ok) {
    ++figures_.frames_failed;
    return;
  }
  quality.rs_corrected = rs.corrected;
  figures_.rs_corrected += rs.corrected;
  figures_.last_rs_corrected = rs.corrected;
  ++figures_.frames;
  on_frame_(std::span<const uint8_t>(s.cadu.data() + 4, FRAME_BYTES), quality);
}

}  // namespace lrit::coding
