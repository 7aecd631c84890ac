#include "files/decrypt.h"

#include <algorithm>
#include <cstring>

namespace lrit {
namespace {

constexpr uint8_t kJpegStart[2] = {0xFF, 0xD8};  // ISO/IEC 10918-1 B.1.1.3: SOI marker
constexpr uint32_t kKeyNumberAt = RECORD_HEADER_SIZE;  // after the record's type and length
constexpr uint32_t kKeyNumberSize = 4;

}  // namespace

std::optional<key_header_place> FindKeyHeader(const decoder_headers& h,
                                              std::span<const uint8_t> head) {
  if (!h.total_header_length) return std::nullopt;
  std::optional<key_header_place> found;
  for (const header_record& r : h.records) {
    if (r.type != KEY_HEADER) continue;
    const uint64_t at = uint64_t{r.offset} + kKeyNumberAt;
    if (r.length < kKeyNumberAt + kKeyNumberSize || at + kKeyNumberSize > head.size() ||
        at + kKeyNumberSize > *h.total_header_length) {
      continue;
    }
    const uint8_t* p = head.data() + at;
    key_header_place place;
    place.key_number = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    place.key_number_offset = static_cast<uint32_t>(at);
    place.header_length = *h.total_header_length;
    place.jpeg = h.image.present && h.image.compression == 2;
    found = place;  // the last key header stands, as the last of any record does
  }
  return found;
}

StreamDecryption::StreamDecryption(std::unique_ptr<DesDecryptor> des,
                                   const key_header_place& place)
    : des_(std::move(des)), place_(place) {}

void StreamDecryption::Feed(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  out.clear();
  if (state_ == outcome::wrong_key) {
    out.assign(data.begin(), data.end());
    position_ += data.size();
    return;
  }
  size_t i = 0;
  // The header area: held until the first block decides.
  if (position_ < place_.header_length) {
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(data.size(), place_.header_length - position_));
    held_.insert(held_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    position_ += n;
    i = n;
  }
  // The data field, block by block, the partial one carried to the next call.
  while (i < data.size()) {
    const size_t n = std::min(DES_BLOCK - in_block_, data.size() - i);
    std::memcpy(block_ + in_block_, data.data() + i, n);
    in_block_ += n;
    i += n;
    position_ += n;
    if (in_block_ < DES_BLOCK) break;
    in_block_ = 0;
    if (state_ == outcome::pending) {
      Decide(out);
      if (state_ == outcome::wrong_key) {
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
        position_ += data.size() - i;
        return;
      }
      continue;
    }
    // Whole blocks straight from the input, decrypted in one call.
    const size_t whole = (data.size() - i) / DES_BLOCK * DES_BLOCK;
    des_->Decrypt(block_, 1);
    out.insert(out.end(), block_, block_ + DES_BLOCK);
    if (whole > 0) {
      const size_t start = out.size();
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                 data.begin() + static_cast<std::ptrdiff_t>(i + whole));
      des_->Decrypt(out.data() + start, whole / DES_BLOCK);
      i += whole;
      position_ += whole;
    }
  }
}

// The first data block is in block_: decrypted, it says whether the key fits (JPEG files
// only; other data carry no mark to check). The held header area goes out first, its key
// number zeroed once the data are decrypted.
void StreamDecryption::Decide(std::vector<uint8_t>& out) {
  uint8_t plain[DES_BLOCK];
  std::memcpy(plain, block_, DES_BLOCK);
  des_->Decrypt(plain, 1);
  const bool fits = !place_.jpeg || std::memcmp(plain, kJpegStart, sizeof kJpegStart) == 0;
  state_ = fits ? outcome::decrypted : outcome::wrong_key;
  out.insert(out.end(), held_.begin(), held_.end());
  if (fits) {
    std::fill_n(out.begin() + place_.key_number_offset, kKeyNumberSize, 0);
    out.insert(out.end(), plain, plain + DES_BLOCK);
  } else {
    out.insert(out.end(), block_, block_ + DES_BLOCK);
  }
  held_.clear();
  held_.shrink_to_fit();
}

void StreamDecryption::Finish(std::vector<uint8_t>& out) {
  out.clear();
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  out.insert(out.end(), block_, block_ + in_block_);
  partial_tail_ = in_block_;
  in_block_ = 0;
}

}  // namespace lrit
