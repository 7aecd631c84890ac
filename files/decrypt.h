// Decryption of a GK-2A file as it streams to disk. The file's key header (LRIT header
// type 7) names the key; header records are never encrypted, the data field is, with
// DES-ECB in 8-byte blocks that run across packet boundaries. The written file is a plain
// LRIT file: data decrypted and the key header's key number zero, as xrit-rx writes it.
//
// Nothing is written before the first data block has been decrypted: a JPEG file
// (compression 2) whose first block does not begin with the JPEG start-of-image marker
// was decrypted with the wrong key, and is then written as received, key number and all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "headers/headers.h"
#include "keys/des.h"

namespace lrit {

// Where the key number lies and what follows it, from the first packet's headers.
struct key_header_place {
  uint32_t key_number = 0;        // the 4 bytes after the record length (GK-2A: the index)
  uint32_t key_number_offset = 0; // of those 4 bytes, from the start of the file
  uint32_t header_length = 0;     // the primary header's total header length
  bool jpeg = false;              // image structure compression 2
};

// The key header among the records `h` that DecoderHeaders found in `head` (the file's
// first bytes, as far as the first packet holds them): none when it has no key header, or
// one whose key number is not held or lies outside the header area.
std::optional<key_header_place> FindKeyHeader(const decoder_headers& h,
                                              std::span<const uint8_t> head);

// Longest header area held back until the data's first block: longer than any the field
// sends. A file with a longer one is written as received.
constexpr uint32_t MAX_HELD_HEADER = 64 * 1024;

class StreamDecryption {
 public:
  enum class outcome {
    pending,    // the data's first block has not come yet: everything is held
    decrypted,  // the data are decrypted as they come
    wrong_key,  // the first block is no JPEG start: everything written as received
  };

  StreamDecryption(std::unique_ptr<DesDecryptor> des, const key_header_place& place);

  // The file's next `data` bytes in order; what may be written now goes to `out`
  // (cleared first).
  void Feed(std::span<const uint8_t> data, std::vector<uint8_t>& out);
  // The file ends: what was held goes to `out` (cleared first) as received: a trailing
  // partial block, or the whole file when its data never reached one block.
  void Finish(std::vector<uint8_t>& out);

  outcome state() const { return state_; }
  // Bytes of data short of a whole block at the end, written as received (after Finish).
  size_t partial_tail() const { return partial_tail_; }

 private:
  void Decide(std::vector<uint8_t>& out);

  std::unique_ptr<DesDecryptor> des_;
  key_header_place place_;
  outcome state_ = outcome::pending;
  uint64_t position_ = 0;        // file bytes fed so far
  std::vector<uint8_t> held_;    // pending: the header area as received
  uint8_t block_[DES_BLOCK]{};   // the data block being gathered
  size_t in_block_ = 0;
  size_t partial_tail_ = 0;
};

}  // namespace lrit
