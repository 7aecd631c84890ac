// The channel decoder: coded soft symbols in, transfer frames and the link's quality out.
//
// CCSDS 131.0-B-3 coding as GOES-R HRIT/LRIT and GK-2A LRIT use it: each 1024-byte
// channel access data unit (CADU) is the attached sync marker 1ACFFC1D followed by a
// pseudo-randomised Reed-Solomon (255,223) codeblock of interleave 4 (the 892-byte frame
// and 128 bytes of parity), the whole stream optionally NRZ-M coded and then
// convolutionally coded (K=7, rate 1/2). Decoding runs the other way:
//   1. frame sync on the coded symbols: the marker's code symbols are correlated in both
//      polarities and both line codes; a candidate is verified by the next marker one
//      CADU later, then tracked with a flywheel that survives a few missed markers;
//   2. Viterbi decoding of each CADU with the neighbouring symbols as context, so that
//      frame edges cost nothing;
//   3. NRZ-M decoding or the polarity taken off (NRZ-L), derandomising, Reed-Solomon.
// A codeblock the Reed-Solomon code cannot correct is dropped and counted: its frame is
// missing downstream (a gap in the frame counter), never passed on damaged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "coding/link_figures.h"
#include "coding/soft_symbols.h"

namespace lrit::coding {

inline constexpr size_t CADU_BYTES = 1024;
inline constexpr size_t FRAME_BYTES = 892;  // the VCDU the frame walk takes
inline constexpr size_t CADU_SYMBOLS = CADU_BYTES * 8 * 2;
inline constexpr uint32_t ATTACHED_SYNC_MARKER = 0x1ACFFC1D;

// The marker's code symbols that do not depend on the bits before it: the pairs of its
// last 26 bits (the first 6 pairs also depend on the 6 bits before the marker), +1 for a
// 0 bit and -1 for a 1 bit, for the line code's marker with the level before it at 0.
inline constexpr size_t MARKER_KNOWN_FROM = 12;  // symbols into the marker
inline constexpr size_t MARKER_SYMBOLS = 52;
std::array<int8_t, MARKER_SYMBOLS> MarkerPattern(line_code code);

// The correlation of the marker's known symbols with `symbols` (the CADU's first
// symbols from MARKER_KNOWN_FROM on), and the symbols' energy (the sum of magnitudes):
// `correlation` / `energy` is 1 for a clean marker, -1 for an inverted one.
struct marker_match {
  int correlation = 0;
  int energy = 0;
};
marker_match MatchMarker(const int8_t* symbols, const std::array<int8_t, MARKER_SYMBOLS>& pattern);

// What the decoder tells about each frame it passes on.
struct frame_quality {
  unsigned viterbi_corrected = 0;  // coded symbols corrected in the CADU
  unsigned rs_corrected = 0;       // Reed-Solomon symbols corrected
  double esn0_db = NAN;            // from the CADU's soft symbols
};

class ChannelDecoder : public SoftSymbolSink {
 public:
  // Called with each frame (892 bytes) that the Reed-Solomon code passed, in stream order.
  using FrameHandler = std::function<void(std::span<const uint8_t> frame, const frame_quality&)>;

  // `code` is the downlink's line code; the markers may show the other one, which is then
  // taken (and told in the figures).
  ChannelDecoder(line_code code, FrameHandler on_frame);
  ~ChannelDecoder() override;

  void Symbols(std::span<const int8_t> symbols) override;
  // The stream paused or ended: the CADU waiting for the symbols after it (its context)
  // is decoded with what context there is, so that a quiet link holds no frame back.
  // Symbols that come later carry on the same stream.
  void Flush();

  const link_figures& Figures() const { return figures_; }

 private:
  // Searches, verifies and tracks markers and decodes every CADU it can; `final`: no
  // context is waited for (Flush).
  void Run(bool final);
  void DecodeAt(int64_t position);
  void SetLock(bool locked);

  struct state;
  std::unique_ptr<state> state_;
  FrameHandler on_frame_;
  link_figures figures_;
};

}  // namespace lrit::coding
