// Soft symbols as an input of lrit-decode: the bytes of a soft-symbol recording, FIFO or
// subscription (one int8 per coded symbol) go through the channel decoder, and each
// frame it recovers goes to the per-frame step like a frame read from a recording, and
// to --record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "coding/channel_decoder.h"
#include "decode/record_file.h"
#include "decode/records.h"

namespace lrit {

class SoftInput {
 public:
  // `record_path`: where every recovered frame is written as a VCDU recording; null: none.
  SoftInput(coding::line_code code, const char* record_path);
  SoftInput(const SoftInput&) = delete;
  SoftInput& operator=(const SoftInput&) = delete;

  // Opens --record, which must not be an input of the run (`output` knows them) or a
  // file the run writes; false with a message.
  bool Open(FileOutput& output);

  // Soft symbols from `input`, to the channel decoder; its frames go to `feed`. (The
  // reader counts the bytes it read.)
  void Symbols(FrameFeed& feed, const uint8_t* bytes, size_t size, const char* input);
  // The input paused or ended: the frame waiting for its context is decoded with what
  // there is.
  void Flush(FrameFeed& feed, const char* input);

  const coding::link_figures& Figures() const { return decoder_.Figures(); }
  // Whether a frame could not be written to --record (told once, when it happened).
  bool RecordFailed() const { return record_ != nullptr && record_->Failed(); }

 private:
  void Frame(std::span<const uint8_t> vcdu);

  coding::ChannelDecoder decoder_;
  std::unique_ptr<RecordFile> record_;  // --record; null: none
  // Where the decoder's frames go while Symbols or Flush runs.
  FrameFeed* feed_ = nullptr;
  const char* input_ = "";
};

}  // namespace lrit
