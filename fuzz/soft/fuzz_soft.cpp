// fuzz-soft: arbitrary soft symbols through the channel decoder, fed in pieces.
//
// Input:
//   byte 0     the line code the decoder is told (bit 0: NRZ-M)
//   byte 1-2   the size of each piece the rest is fed in (big endian; 0: all at once)
//   then       the soft symbols, one signed byte each
// Checks: every frame handed on is 892 bytes, no more frames are decoded than the
// symbols hold CADUs (one CADU is 16384 symbols), the counters add up, and a decoder fed
// the same symbols at once gives the same frames.
//   fuzz-soft fuzz/soft/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "coding/channel_decoder.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz-soft: %s\n", what);
  std::abort();
}

std::vector<std::vector<uint8_t>> Decode(lrit::coding::line_code code,
                                         std::span<const int8_t> symbols, size_t piece,
                                         lrit::coding::link_figures& figures) {
  std::vector<std::vector<uint8_t>> frames;
  lrit::coding::ChannelDecoder decoder(
      code, [&](std::span<const uint8_t> frame, const lrit::coding::frame_quality&) {
        if (frame.size() != lrit::coding::FRAME_BYTES) Fail("a frame of the wrong size");
        frames.emplace_back(frame.begin(), frame.end());
      });
  if (piece == 0) piece = symbols.size() + 1;
  for (size_t at = 0; at < symbols.size(); at += piece)
    decoder.Symbols(symbols.subspan(at, std::min(piece, symbols.size() - at)));
  decoder.Flush();
  figures = decoder.Figures();
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto code = (data[0] & 1) != 0 ? lrit::coding::line_code::nrz_m
                                       : lrit::coding::line_code::nrz_l;
  const size_t piece = static_cast<size_t>(data[1]) << 8 | data[2];
  const std::span<const int8_t> symbols(reinterpret_cast<const int8_t*>(data + 3), size - 3);
  lrit::coding::link_figures pieces{}, whole{};
  const auto in_pieces = Decode(code, symbols, piece, pieces);
  const auto at_once = Decode(code, symbols, 0, whole);
  if (pieces.symbols != symbols.size()) Fail("symbols miscounted");
  if (pieces.frames != in_pieces.size()) Fail("frames miscounted");
  if ((pieces.frames + pieces.frames_failed) * lrit::coding::CADU_SYMBOLS >
      symbols.size() + lrit::coding::CADU_SYMBOLS)
    Fail("more CADUs decoded than the symbols hold");
  if (in_pieces != at_once) Fail("pieces and the whole give different frames");
  return 0;
}
