/*
 * Runs soft symbols through the channel decoder, whose callback hands each recovered VCDU to
 * Frame, which writes it to the record file, if there is one, before feeding it on.
 */
#include "decode/soft_input.h"


namespace lrit {

SoftInput::SoftInput(coding::line_code code, const char* record_path)
    : decoder_(code, [this](std::span<const uint8_t> vcdu, const coding::frame_quality&) {
        Frame(vcdu);
      }) {
  if (record_path != nullptr) record_ = std::make_unique<RecordFile>("--record", record_path);
}

bool SoftInput::Open(FileOutput& output) { return record_ == nullptr || record_->Open(output); }

void SoftInput::Symbols(FrameFeed& feed, const uint8_t* bytes, size_t size, const char* input) {
  feed_ = &feed;
  input_ = input;
  decoder_.Symbols(std::span<const int8_t>(reinterpret_cast<const int8_t*>(bytes), size));
  feed_ = nullptr;
}

void SoftInput::Flush(FrameFeed& feed, const char* input) {
  feed_ = &feed;
  input_ = input;
  decoder_.Flush();
  feed_ = nullptr;
}

void SoftInput::Frame(std::span<const uint8_t> vcdu) {
  if (record_ != nullptr) record_->Write(vcdu.data(), vcdu.size());
  // Recording comes first, so a frame delivered outside Symbols and Flush is still recorded though
  // no feed is set.
  if (feed_ == nullptr) return;
  uint64_t bad = 0;
  feed_->Records(vcdu.data(), 1, *VCDU_FORMAT, input_, 0, bad);
}

}  // namespace lrit
