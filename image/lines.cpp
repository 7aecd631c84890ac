// Reading image files: their headers, and their samples line by line.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "headers/bytes.h"
#include "image/image.h"
#include "image/jpeg.h"
#include "keys/des.h"

namespace lrit {

namespace {

// Enough for the headers of every image the field sends (GOES-R's are under 5 KB, with
// long image data function texts some reach tens of KB); a header area beyond it is
// taken as damage rather than read into memory.
constexpr uint64_t kMaxHeaderArea = 1 << 22;
// Largest encrypted data field decrypted in memory: GK-2A's largest segments (HRIT, 1100
// lines of 11000 samples, 16 bits uncompressed) are under 25 MB.
constexpr uint64_t kMaxDecrypted = uint64_t{1} << 28;

// The fewest bits a Huffman-coded JPEG spends on an 8 x 8 block: every block's DC
// difference is coded (in the one scan of a sequential JPEG, in a DC scan of a
// progressive one), and no Huffman code is shorter than one bit. A stream shorter than
// that for the size it announces cannot be the picture; arithmetic-coded JPEGs, which
// could be (GK-2A sends Huffman-coded ones), are refused with them.
constexpr uint64_t kJpegMinBitsPerBlock = 1;

// LRIT compression flag values (LRIT/HRIT Global Specification 4.3.1.1).
constexpr uint8_t kNoCompression = 0;
constexpr uint8_t kLossyCompression = 2;
// Rice option mask bit: 16-bit samples most significant byte first.
constexpr uint16_t kRiceMsbFirst = 16;

struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

std::string Errno() { return std::strerror(errno); }

bool ReadAt(FILE* f, uint64_t offset, std::vector<uint8_t>& out, size_t n) {
  out.resize(n);
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         std::fread(out.data(), 1, n, f) == n;
}

// One or two bytes per sample (images of 1 to 16 bits).
class CByteReader : public LineReader {
 public:
  CByteReader(file_ptr f, const image_file& file)
      : f_(std::move(f)),
        columns_(file.columns),
        wide_(BytesPerSample(file.bits) == 2),
        little_(file.little_endian),
        bytes_(static_cast<size_t>(file.columns) * static_cast<size_t>(BytesPerSample(file.bits))),
        left_(file.data_bytes) {}

  Status ReadLine(uint16_t* samples) override {
    if (left_ < bytes_.size()) return Status::Failed("the file ends inside the line");
    if (std::fread(bytes_.data(), 1, bytes_.size(), f_.get()) != bytes_.size()) {
      left_ = 0;
      return Status::Failed("read failed: " +
                            (std::ferror(f_.get()) ? Errno() : std::string("file shrank")));
    }
    left_ -= bytes_.size();
    const uint8_t* b = bytes_.data();
    if (!wide_) {
      for (int i = 0; i < columns_; ++i) samples[i] = b[i];
    } else if (little_) {
      for (int i = 0; i < columns_; ++i) samples[i] = static_cast<uint16_t>(b[2 * i + 1] << 8 | b[2 * i]);
    } else {
      for (int i = 0; i < columns_; ++i) samples[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    }
    return Status();
  }

 private:
  file_ptr f_;
  int columns_;
  bool wide_, little_;
  std::vector<uint8_t> bytes_;
  uint64_t left_;
};

// Samples of any width from 1 to 16 bits packed one after the other, most significant
// bit first; lines are not byte-aligned.
class CPackedReader : public LineReader {
 public:
  CPackedReader(file_ptr f, const image_file& file)
      : f_(std::move(f)), columns_(file.columns), bits_(file.bits), left_(file.data_bytes) {}

  Status ReadLine(uint16_t* samples) override {
    for (int i = 0; i < columns_; ++i) {
      while (have_ < bits_) {
        if (left_ == 0) return Status::Failed("the file ends inside the line");
        const int c = std::fgetc(f_.get());
        if (c == EOF) {
          left_ = 0;
          return Status::Failed("read failed: " +
                                (std::ferror(f_.get()) ? Errno() : std::string("file shrank")));
        }
        --left_;
        acc_ = acc_ << 8 | static_cast<uint32_t>(c);
        have_ += 8;
      }
      have_ -= bits_;
      samples[i] = static_cast<uint16_t>(acc_ >> have_ & ((1u << bits_) - 1));
    }
    return Status();
  }

 private:
  file_ptr f_;
  int columns_, bits_;
  uint64_t left_;
  uint32_t acc_ = 0;
  int have_ = 0;
};

bool IsJpeg(const std::vector<uint8_t>& magic) {
  return magic.size() >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
}

// A JPEG 2000 codestream (SOC, SIZ markers) or a JP2 file (signature box).
bool IsJpeg2000(const std::vector<uint8_t>& magic) {
  static const uint8_t kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
  static const uint8_t kJp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  return (magic.size() >= 4 && std::memcmp(magic.data(), kCodestream, 4) == 0) ||
         (magic.size() >= 8 && std::memcmp(magic.data(), kJp2, 8) == 0);
}

// A segment is taken only when its file holds everything its headers announce, so that
// the picture, and the work of writing it, is bounded by data that arrived and not by a
// few header bytes; and so that a file cut short (unfinished on the link, a full disk)
// counts nowhere as a segment, whichever program reads it and whenever.
Status DataHoldsImage(const image_file& file) {
  const lrit_headers& h = file.headers;
  const uint64_t have = file.data_bytes;
  const std::string size = std::to_string(file.columns) + " x " + std::to_string(file.lines);
  const uint64_t announced = ExpectedDataBytes(h);
  if (have < announced) {
    return Status::Failed("its data field holds " + std::to_string(have) + " of the " +
                          std::to_string(announced) + " bytes its headers announce (cut short)");
  }
  const uint64_t samples = static_cast<uint64_t>(file.columns) * static_cast<uint64_t>(file.lines);
  uint64_t needed = 0;
  std::string what;
  switch (file.store) {
    case sample_store::bytes:
      needed = samples * static_cast<uint64_t>(BytesPerSample(file.bits));
      what = "the " + size + " samples of " + std::to_string(file.bits) + " bits it announces";
      break;
    case sample_store::packed:
      needed = (samples * static_cast<uint64_t>(file.bits) + 7) / 8;
      what = "the " + size + " packed samples of " + std::to_string(file.bits) + " bits it announces";
      break;
    case sample_store::jpeg: {
      const uint64_t blocks = (static_cast<uint64_t>(file.columns) + 7) / 8 *
                              ((static_cast<uint64_t>(file.lines) + 7) / 8);
      needed = (blocks * kJpegMinBitsPerBlock + 7) / 8;
      what = "a JPEG of the " + size + " samples it announces (one bit per 8 x 8 block at least)";
      break;
    }
  }
  if (have < needed) {
    return Status::Failed("its data field holds " + std::to_string(have) + " bytes, too few for " +
                          what + ": " + std::to_string(needed));
  }
  return Status();
}

}  // namespace

open_result OpenImageFile(const std::string& path, image_file& file, std::string& reason,
                          const KeySet* keys) {
  file = image_file{};
  file.path = path;
  file_ptr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    reason = "cannot open: " + Errno();
    return open_result::failed;
  }
  std::vector<uint8_t> head;
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    reason = "cannot read: " + Errno();
    return open_result::failed;
  }
  const off_t size = ftello(f.get());
  if (size < 0) {
    reason = "cannot read: " + Errno();
    return open_result::failed;
  }
  const uint64_t file_size = static_cast<uint64_t>(size);
  if (!ReadAt(f.get(), 0, head, static_cast<size_t>(std::min<uint64_t>(file_size, PRIMARY_HEADER_SIZE)))) {
    reason = "cannot read: " + Errno();
    return open_result::failed;
  }
  lrit_headers& h = file.headers;
  if (!ParseHeaders(head, h) && h.records.empty()) {
    reason = h.error;
    return open_result::failed;
  }
  if (h.total_header_length > kMaxHeaderArea) {
    reason = "header area of " + std::to_string(h.total_header_length) + " bytes is implausibly large";
    return open_result::failed;
  }
  const uint64_t area = std::min<uint64_t>(h.total_header_length, file_size);
  if (!ReadAt(f.get(), 0, head, static_cast<size_t>(area))) {
    reason = "cannot read: " + Errno();
    return open_result::failed;
  }
  if (!ParseHeaders(head, h)) {
    reason = "damaged headers: " + h.error;
    return open_result::failed;
  }
  if (h.file_type != 0 || !h.image.present) return open_result::not_image;

  file.bits = h.image.bits_per_pixel;
  file.columns = h.image.columns;
  file.lines = h.image.lines;
  file.data_offset = h.total_header_length;
  file.data_bytes = file_size - h.total_header_length;
  if (h.encrypted) {
    const des_key* key = keys != nullptr ? keys->Find(h.key_number) : nullptr;
    if (key == nullptr) {
      reason = keys == nullptr || keys->empty()
                   ? "encrypted (key header with a non-zero key index)"
                   : "encrypted with key index " + std::to_string(h.key_number) +
                         ", for which --keys holds no key";
      return open_result::unsupported;
    }
    if (h.image.compression == 1) {
      // The decoder decompressed the ciphertext as it came: nothing to decrypt is left.
      reason = "encrypted and Rice-compressed: it could not be decrypted before decompression";
      return open_result::unsupported;
    }
    if (file_size - std::min<uint64_t>(file_size, h.total_header_length) > kMaxDecrypted) {
      reason = "encrypted, with a data field too large to decrypt in memory";
      return open_result::unsupported;
    }
    file.key = *key;
  }
  if (file.columns == 0 || file.lines == 0) {
    reason = "empty image (" + std::to_string(file.columns) + " x " + std::to_string(file.lines) + ")";
    return open_result::unsupported;
  }
  const uint8_t compression = h.image.compression;
  if (compression == kLossyCompression) {
    std::vector<uint8_t> magic;
    ReadAt(f.get(), file.data_offset, magic, static_cast<size_t>(std::min<uint64_t>(file.data_bytes, 8)));
    if (file.key) {
      DecryptWholeBlocks(*file.key, magic);
      if (!IsJpeg(magic)) {
        reason = "key for index " + std::to_string(h.key_number) +
                 " does not decrypt this file: wrong key or MAC?";
        return open_result::unsupported;
      }
    }
    if (IsJpeg2000(magic)) {
      reason = "JPEG 2000 compression is not supported";
      return open_result::unsupported;
    }
    if (!IsJpeg(magic)) {
      reason = "lossy compression that is not JPEG (wavelet?) is not supported";
      return open_result::unsupported;
    }
    if (!JPEG_SUPPORT) {
      reason = "JPEG image, but JPEG support was not built (install libjpeg62-turbo-dev and rebuild)";
      return open_result::unsupported;
    }
    file.store = sample_store::jpeg;
    file.bits = 8;
  } else if (file.bits < 1 || file.bits > 16) {
    reason = std::to_string(file.bits) + " bits per sample is not supported (1 to 16 are)";
    return open_result::unsupported;
  } else if (compression == kNoCompression) {
    // Widths other than 8 and 16 bits travel packed when the data field is exactly that
    // long; otherwise each sample has whole bytes, as for decompressed images.
    const uint64_t packed_bits = static_cast<uint64_t>(file.columns) * file.lines * file.bits;
    if (file.bits != 8 && file.bits != 16 && h.data_length_bits == packed_bits) {
      file.store = sample_store::packed;
    }
  } else if (DecompressedRice(h)) {
    file.little_endian =
        BytesPerSample(file.bits) == 2 && h.rice.present && (h.rice.flags & kRiceMsbFirst) == 0;
  } else {
    reason = "compression " + std::to_string(compression) +
             (compression == 1 ? " without a Rice record (wavelet?)" : "") + " is not supported";
    return open_result::unsupported;
  }
  if (const Status holds = DataHoldsImage(file); !holds.ok()) {
    reason = "left out: " + holds.why();
    return open_result::failed;
  }
  return open_result::image;
}

namespace {

// A reader over an encrypted file's data field decrypted in memory: the file on disk is
// only read. The decrypted bytes outlive the reader over them.
class CDecryptedReader : public LineReader {
 public:
  explicit CDecryptedReader(std::vector<uint8_t> plain) : plain_(std::move(plain)) {}
  Status ReadLine(uint16_t* samples) override { return inner_->ReadLine(samples); }

  std::vector<uint8_t> plain_;
  std::unique_ptr<LineReader> inner_;  // over plain_; ends before it
};

Result<std::unique_ptr<LineReader>> OpenAt(file_ptr f, const image_file& file) {
  // Lines of a full disk are read one at a time: a large buffer saves system calls.
  std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 16);
  switch (file.store) {
    case sample_store::packed:
      return std::unique_ptr<LineReader>(std::make_unique<CPackedReader>(std::move(f), file));
    case sample_store::jpeg: return OpenJpegReader(f.release(), file);
    case sample_store::bytes: break;
  }
  return std::unique_ptr<LineReader>(std::make_unique<CByteReader>(std::move(f), file));
}

Result<std::unique_ptr<LineReader>> OpenDecrypted(file_ptr f, const image_file& file) {
  std::vector<uint8_t> data;
  if (!ReadAt(f.get(), file.data_offset, data, static_cast<size_t>(file.data_bytes))) {
    return Status::Failed("cannot read: " + Errno());
  }
  f.reset();
  DecryptWholeBlocks(*file.key, data);
  auto reader = std::make_unique<CDecryptedReader>(std::move(data));
  std::vector<uint8_t>& plain = reader->plain_;
  file_ptr memory(fmemopen(plain.data(), plain.size(), "rb"));
  if (!memory) return Status::Failed("cannot read: " + Errno());
  Result<std::unique_ptr<LineReader>> inner = OpenAt(std::move(memory), file);
  if (!inner.ok()) return Status::Failed(inner.why());
  reader->inner_ = std::move(inner.value());
  return std::unique_ptr<LineReader>(std::move(reader));
}

}  // namespace

Result<std::unique_ptr<LineReader>> LineReader::Open(const image_file& file) {
  file_ptr f(std::fopen(file.path.c_str(), "rb"));
  if (!f || fseeko(f.get(), static_cast<off_t>(file.data_offset), SEEK_SET) != 0) {
    return Status::Failed("cannot open: " + Errno());
  }
  if (file.key) return OpenDecrypted(std::move(f), file);
  return OpenAt(std::move(f), file);
}

}  // namespace lrit
