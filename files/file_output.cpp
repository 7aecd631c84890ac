#include "files/file_output.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>

#include "common/disk.h"
#include "common/names.h"
#include "files/bounds.h"
#include "files/first_packet.h"
#include "rice/RiceDecompression.h"

namespace lrit {
namespace {

constexpr int32_t kIdleApid = 2047;           // CCSDS 133.0-B: idle packets
constexpr int32_t kTransportHeaderSize = 10;  // LRIT file counter (16) and length (64)
constexpr int32_t kCrcSize = 2;  // packet error control: checked by the frame walk, not written

enum seq_flags : uint8_t { CONTINUATION = 0, FIRST = 1, LAST = 2, UNSEGMENTED = 3 };

// A batch is published to the workers once it holds this many packets or this much
// output: enough to make a hand-over rare next to the decoding, few enough that a worker
// does not wait long for a channel's next lines.
constexpr size_t kBatchPackets = 16;
constexpr int64_t kBatchBytes = 128 * 1024;
// What may wait between hand-in and write: a few batches keep both cores busy through
// the unevenness of the frame walk; the byte bound keeps headers that ask for megabytes
// per packet from multiplying that.
constexpr int kMaxBatches = 8;
constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;

// Every FileOutput alive, in the order they were made: the last is the one installed.
// Whichever ends, only it leaves the list, so that no order of ends leaves a pointer to
// one that is gone.
// Never destroyed: an output that lives until static destruction (a fuzz target's) still
// finds it as it ends.
std::vector<FileOutput*>& Live() {
  static auto* live = new std::vector<FileOutput*>;
  return *live;
}

// Bytes of the data field that the record actually holds.
int32_t DataFieldLength(const cp_pdu& r) {
  return std::clamp(r.packet_length + 1, 0, CP_PDU_DATA_ROOM);
}

std::string WithErrno(const char* what, int err) {
  return std::string(what) + ": " + disk::ErrorText(err);
}

}  // namespace

struct FileOutput::open_file {
  int vc = 0;
  std::string disk_name;
  std::string temp_name;  // empty when it could not be created
  FILE* stream = nullptr;  // null once failed or closed
  uint32_t damage = 0;     // damage_kind bits
  uint64_t written = 0;      // bytes written so far
  uint64_t zero_filled = 0;  // of those, zeros standing for packets that failed
  uint64_t received = 0;     // data-field bytes of its packets so far
  uint64_t bound = 0;        // OutputBound of its headers
  // How it ended.
  bool complete = false;
  bool at_end = false;
  bool failed_before_end = false;  // failed while written: reported and counted then
  Status closed;                   // closing failed
  bool removed = false;            // lost its name while written
  bool ready = false;              // closed, waiting for its turn to take its name
  std::unique_ptr<StreamDecryption> decryption;  // an encrypted file with a known key
  uint32_t key_number = 0;                       // of its key header
};

// A channel's next step: a batch of decoded packets to write into `file`, or the end of
// a file whose packets came before it.
struct FileOutput::action {
  uint64_t seq = 0;  // order of hand-in, over all channels
  std::unique_ptr<rice_batch> batch;
  open_file* file = nullptr;        // the batch's
  std::unique_ptr<open_file> ended;  // the file that ends
};

struct FileOutput::channel_files {
  std::unique_ptr<open_file> current;
  std::deque<action> actions;
  // Header values a file's headers need not repeat: the channel's earlier file's stand.
  uint16_t lines = 0;
  uint64_t data_field_bits = 0;
  // Whether the channel has been seen where a file starts or ends: until then, packets
  // without a file are the rest of one that began before the input did, not a loss.
  bool synced = false;
  // A file lost on the link is counted once: its packets that follow count no more.
  bool lost_in_progress = false;
  // The images whose missing key was told, the latest few: their other segments are not.
  std::deque<std::pair<uint32_t, std::string>> told_no_key;
};

FileOutput::FileOutput(output_options options)
    : keys_(std::move(options.keys)),
      placement_(std::move(options.directory), options.sync),
      pool_(options.threads, options.block_signals),
      channels_(VCID_COUNT) {
  Live().push_back(this);
}

FileOutput::~FileOutput() {
  CloseAll();
  events_.Flush();
  std::vector<FileOutput*>& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

FileOutput* FileOutput::Installed() { return Live().empty() ? nullptr : Live().back(); }

void FileOutput::AddConsumer(FileConsumer& consumer, std::string name, size_t queue_limit) {
  events_.Add(consumer, std::move(name), queue_limit);
}

void FileOutput::Notice(const open_file& f, const std::string& what) {
  events_.Post({file_event_kind::notice, f.vc, f.disk_name, {}, what});
}

// A file that cannot be created or written: counted, its stream released, what was
// written moved aside at once (it never takes its name, which promises a whole file), and
// reported with where that is. It stays the channel's file so that its remaining packets
// are recognised and dropped.
void FileOutput::FailFile(open_file& f, const std::string& why) {
  ++vc_stats[f.vc].files_failed;
  f.failed_before_end = true;
  std::string text = why;
  if (f.stream != nullptr) {
    const Placement::closed closed = placement_.Close(f.stream);
    f.stream = nullptr;
    if (channels_[f.vc].current.get() == &f) vcid[f.vc].file = nullptr;
    text += KeptAside(f, closed.removed);
  }
  events_.Post({file_event_kind::failed, f.vc, f.disk_name, {}, text});
}

// Moves a failed file's bytes to their own name beside the one it would have had, and
// says where, for the end of the failure's text.
std::string FileOutput::KeptAside(open_file& f, bool removed) {
  if (f.temp_name.empty()) return {};
  const std::string temp = std::move(f.temp_name);
  f.temp_name.clear();
  if (removed) return "; nothing of it is left";
  const std::optional<std::string> kept = placement_.KeepFailed(f.disk_name, temp);
  if (!kept) return "; nothing of it reached the disk";
  return "; what was written is kept as '" + *kept + "'";
}

Status FileOutput::BoundRefusal(const open_file& f, uint64_t pending, int32_t n) const {
  if (n <= 0 || f.written + pending + static_cast<uint64_t>(n) <= f.bound) return {};
  return Status::Failed("output would pass " + std::to_string(f.bound) +
                        " bytes, far more than its headers announce; the rest is dropped");
}

// Puts bytes already let through into the file.
void FileOutput::Output(open_file& f, const uint8_t* data, uint64_t n) {
  if (f.stream == nullptr || n == 0) return;
  if (std::fwrite(data, 1, n, f.stream) != n) {
    FailFile(f, WithErrno("write failed", errno));
    return;
  }
  f.written += n;
}

void FileOutput::Write(open_file& f, const uint8_t* data, int32_t n) {
  if (f.stream == nullptr || n <= 0) return;
  if (const Status bound = BoundRefusal(f, 0, n); !bound.ok()) {
    FailFile(f, bound.why());
    return;
  }
  if (f.decryption == nullptr) {
    Output(f, data, static_cast<uint64_t>(n));
    return;
  }
  const StreamDecryption::outcome before = f.decryption->state();
  f.decryption->Feed({data, static_cast<size_t>(n)}, plain_);
  Output(f, plain_.data(), plain_.size());
  Decrypted(f, before);
}

namespace {

// The image a segment file belongs to, for telling a missing key once per image: its name
// without a final "_<segment number>" before ".lrit" (GK-2A: IMG_FD_001_IR105_..._01.lrit).
std::string ImageOf(const std::string& name) {
  std::string stem = name;
  if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".lrit") == 0) stem.resize(stem.size() - 5);
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  if (digits < stem.size() && digits > 0 && stem[digits - 1] == '_') stem.resize(digits - 1);
  return stem;
}

constexpr size_t kToldImages = 16;

}  // namespace

// A file whose key header names a key: decrypted as it is written when the key is known
// and the data can be (see files/decrypt.h); otherwise written as received, and told.
void FileOutput::StartDecryption(open_file& f, const key_header_place& key,
                                 int32_t compression) {
  f.key_number = key.key_number;
  const std::string index = std::to_string(key.key_number);
  if (compression == 1) {
    // Rice data are decompressed as their packets come, and ciphertext does not
    // decompress: it would have to be decrypted first, with blocks that run across
    // packets the decompressor takes one by one. GK-2A never sends Rice data encrypted.
    Notice(f, "encrypted (key index " + index +
                  ") and Rice-compressed: it cannot be decrypted before decompression; "
                  "written as received");
    return;
  }
  const des_key* k = keys_.Find(key.key_number);
  std::unique_ptr<DesDecryptor> des = k != nullptr ? DesDecryptor::Make(*k) : nullptr;
  if (des == nullptr) {
    ++vc_stats[f.vc].files_no_key;
    std::deque<std::pair<uint32_t, std::string>>& told = channels_[f.vc].told_no_key;
    std::pair<uint32_t, std::string> image{key.key_number, ImageOf(f.disk_name)};
    if (std::find(told.begin(), told.end(), image) != told.end()) return;
    if (told.size() == kToldImages) told.pop_front();
    told.push_back(std::move(image));
    Notice(f, "encrypted with key index " + index +
                  ", for which no key was given (--keys): written as received (told once per "
                  "image)");
    return;
  }
  if (key.header_length > MAX_HELD_HEADER) {
    Notice(f, "encrypted, with a header area of " + std::to_string(key.header_length) +
                  " bytes, longer than any the field sends: written as received");
    return;
  }
  f.decryption = std::make_unique<StreamDecryption>(std::move(des), key);
}

// Counts and tells what the file's first data block decided.
void FileOutput::Decrypted(open_file& f, StreamDecryption::outcome before) {
  using outcome = StreamDecryption::outcome;
  const outcome now = f.decryption->state();
  if (before != outcome::pending || now == outcome::pending) return;
  if (now == outcome::decrypted) {
    ++vc_stats[f.vc].files_decrypted;
    return;
  }
  ++vc_stats[f.vc].files_wrong_key;
  Notice(f, "key for index " + std::to_string(f.key_number) +
                " does not decrypt this file: wrong key or MAC? Written as received");
}

// The file ends: what decryption still holds is written as received, and told.
void FileOutput::FinishDecryption(open_file& f) {
  if (f.decryption == nullptr) return;
  const bool pending = f.decryption->state() == StreamDecryption::outcome::pending;
  f.decryption->Finish(plain_);
  Output(f, plain_.data(), plain_.size());
  const size_t tail = f.decryption->partial_tail();
  f.decryption.reset();
  if (f.stream == nullptr || tail == 0) return;
  Notice(f, pending ? "encrypted data of " + std::to_string(tail) +
                          " bytes, less than one DES block: written as received"
                    : "the last " + std::to_string(tail) +
                          " bytes of its data field are less than one DES block: written as "
                          "received");
}

// Whether a decoded packet's output (`size` bytes after `pending` bytes already let
// through) may go into the file; the caller fails the file once what was let through
// before is written. A packet that failed stands as zeros, as many as it would have
// decoded to: counted, the file named as damaged when it ends, and bounded by the bytes
// the file had received when the packet came (`received`).
Status FileOutput::DecodedRefusal(open_file& f, uint64_t pending, int32_t size, bool decoded,
                                  uint64_t received) {
  if (!decoded) {
    ++vc_stats[f.vc].packets_failed;
    f.damage |= DAMAGE_DECOMPRESSION;
    const uint64_t zeros = static_cast<uint64_t>(std::max(size, 0));
    if (f.zero_filled + zeros > received * ZERO_FILL_PER_BYTE) {
      return Status::Failed("packets that failed to decompress would write " +
                            std::to_string(f.zero_filled + zeros) + " zero bytes for " +
                            std::to_string(received) + " bytes received; the rest is dropped");
    }
    f.zero_filled += zeros;
  }
  return BoundRefusal(f, pending, size);
}

// Decoded packets, written where the file has come to: what it has become by then
// (failed, for one) decides, as if they were decoded now. The batch's outputs lie back to
// back from its start: the packets let through, up to the first refused or the first
// whose decompressor could not be set up, go into the file in one write.
void FileOutput::ApplyBatch(open_file& f, rice_batch& b) {
  if (f.stream == nullptr) return;
  uint64_t span = 0;
  Status refused;
  for (size_t i = 0; i < b.failed_at; ++i) {
    const rice_packet& p = b.packets[i];
    refused = DecodedRefusal(f, span, p.out_size, p.decoded, p.received);
    if (!refused.ok()) break;
    span += static_cast<uint64_t>(std::max(p.out_size, 0));
  }
  Output(f, b.output.get(), span);
  if (f.stream == nullptr) return;
  if (!refused.ok()) {
    FailFile(f, refused.why());
  } else if (b.failed_at < b.packets.size()) {
    FailFile(f, "decompressor failed: " + b.error);
  }
}

std::unique_ptr<rice_batch> FileOutput::SpareBatch() {
  if (spare_batches_.empty()) return std::make_unique<rice_batch>();
  std::unique_ptr<rice_batch> b = std::move(spare_batches_.back());
  spare_batches_.pop_back();
  return b;
}

void FileOutput::Recycle(std::unique_ptr<rice_batch> b) {
  --batches_in_flight_;
  bytes_in_flight_ -= static_cast<uint64_t>(b->packets.size()) * static_cast<uint64_t>(b->capacity);
  b->Clear();
  spare_batches_.push_back(std::move(b));
}

// Applies the channel's first action, waiting for its batch when `wait`; false, doing
// nothing, when it is a batch not yet decoded and not to be waited for.
bool FileOutput::ApplyFront(int vc, bool wait) {
  // Applying an action closes, names and counts files and posts events, and none of that
  // comes back here: a channel's order can never be applied from inside another's.
  assert(!applying_);
  struct applying {
    bool& flag;
    explicit applying(bool& f) : flag(f) { flag = true; }
    ~applying() { flag = false; }
  } guard(applying_);
  std::deque<action>& actions = channels_[vc].actions;
  action& a = actions.front();
  if (a.batch == nullptr) {
    std::unique_ptr<open_file> ended = std::move(a.ended);
    actions.pop_front();
    CloseFile(std::move(ended));
    return true;
  }
  if (!a.batch->done()) {
    if (!wait) return false;
    pool_.Wait(*a.batch);
  }
  ApplyBatch(*a.file, *a.batch);
  std::unique_ptr<rice_batch> b = std::move(a.batch);
  actions.pop_front();
  Recycle(std::move(b));
  return true;
}

// Applies the channel's actions in order: all of them (waiting for their batches) when
// `all`, else up to the first batch not yet decoded.
void FileOutput::ApplyChannel(int vc, bool all) {
  while (!channels_[vc].actions.empty() && ApplyFront(vc, all)) {
  }
}

// Applies the action handed in first of all that wait: the head of its channel.
void FileOutput::ApplyOldest() {
  int oldest = -1;
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    const std::deque<action>& a = channels_[vc].actions;
    if (!a.empty() && (oldest < 0 || a.front().seq < channels_[oldest].actions.front().seq))
      oldest = vc;
  }
  if (oldest >= 0) ApplyFront(oldest, true);
}

// Every other operation on the channel's file comes after what the channel has in flight.
void FileOutput::Settle(int vc) {
  if (!channels_[vc].actions.empty()) ApplyChannel(vc, true);
}

void FileOutput::Submit(int vc, open_file& f, const rice_params& params, int32_t capacity,
                        const uint8_t* data, int32_t length) {
  std::deque<action>& actions = channels_[vc].actions;
  const uint64_t bytes = static_cast<uint64_t>(capacity);
  rice_batch* open = nullptr;
  for (;;) {
    // The channel's batch still gathering packets, if any; it holds packets of one file
    // with the same parameters throughout.
    open = !actions.empty() && actions.back().batch != nullptr && !actions.back().batch->published
               ? actions.back().batch.get()
               : nullptr;
    if (open != nullptr &&
        (actions.back().file != &f || !(open->params == params) || open->capacity != capacity)) {
      pool_.Publish(*open);
      open = nullptr;
    }
    const bool over =
        batches_in_flight_ > 0 && ((open == nullptr && batches_in_flight_ >= kMaxBatches) ||
                                   bytes_in_flight_ + bytes > kMaxBytes);
    if (!over) break;
    ApplyOldest();
  }
  if (open == nullptr) {
    action a;
    a.seq = next_seq_++;
    a.batch = SpareBatch();
    a.batch->params = params;
    a.batch->capacity = capacity;
    a.file = &f;
    open = a.batch.get();
    ++batches_in_flight_;
    actions.push_back(std::move(a));
  }
  rice_packet packet;
  packet.received = f.received;
  packet.length = length;
  open->input.insert(open->input.end(), data, data + length);
  open->packets.push_back(packet);
  bytes_in_flight_ += bytes;
  if (open->packets.size() >= kBatchPackets ||
      static_cast<int64_t>(open->packets.size() + 1) * capacity > kBatchBytes) {
    pool_.Publish(*open);
  }
  // What the workers have finished meanwhile goes out now, so that files grow while the
  // recording is read rather than in bursts.
  WriteFinished();
}

// Continuation or last segment: the data field without its CRC, through the Rice
// decompressor when the file's headers announced compression.
void FileOutput::WriteBody(int vc, cp_pdu& r, open_file& f) {
  const int32_t n = r.packet_length + 1 - kCrcSize;
  const uint8_t* data = r.buffer + CP_PDU_HEADER_SIZE;
  // A data field of nothing but the CRC (or less) carries no image data: nothing is
  // written, and the decompressor is not asked to make a packet out of no input.
  if (f.stream == nullptr || n <= 0) return;
  // Headers whose image cannot be decoded, or that ask for more output per packet than
  // any instrument sends, would only yield empty packets: the file is failed instead, so
  // that the loss is reported rather than written as a short file.
  const int32_t capacity =
      r.compression == 1
          ? CRiceDecompression::CapacityFor(r.bits_per_pixel, r.columns, r.lines_per_packet)
          : 0;
  if (r.compression == 1 && capacity != 0 && pool_.threads() > 1) {
    const rice_params params{r.rice_flags, r.bits_per_pixel, r.pixels_per_block, r.columns,
                             r.lines_per_packet};
    Submit(vc, f, params, capacity, data, n);
    return;
  }
  Settle(vc);
  if (f.stream == nullptr) return;
  if (r.compression != 1) {
    Write(f, data, n);
    return;
  }
  if (capacity == 0) {
    FailFile(f, "image structure and Rice records give no decodable packet size");
    return;
  }
  try {
    CRiceDecompression rice(r.rice_flags, r.bits_per_pixel, r.pixels_per_block, r.columns,
                            r.lines_per_packet);
    const bool decoded = rice.Decompress(data, n);
    if (const Status refused = DecodedRefusal(f, 0, rice.Size(), decoded, f.received);
        !refused.ok()) {
      FailFile(f, refused.why());
      return;
    }
    Output(f, rice.Ptr(), static_cast<uint64_t>(std::max(rice.Size(), 0)));
  } catch (const std::exception& e) {
    // The decompressor reports bad data itself (zero bytes for the packet); what arrives
    // here is a failure to set it up, such as an allocation failure.
    FailFile(f, std::string("decompressor failed: ") + e.what());
  }
}

// First segment or unsegmented packet: a file still in progress on the channel ends as
// unfinished first (so its bytes reach the disk and a header without an annotation
// record cannot reopen and empty it), then the new headers are read and the named file
// is created.
void FileOutput::StartFile(int vc, cp_pdu& r) {
  channel_files& c = channels_[vc];
  if (c.current != nullptr) EndFile(vc, r, false, false);
  c.synced = true;
  c.lost_in_progress = false;
  // What touched the channel before this packet belongs to earlier files; what touched
  // this packet belongs to the new one.
  r.file_damage = r.packet_damage;
  const first_packet_headers h = ParseFirstPacket(r);
  if (h.lines) c.lines = *h.lines;
  if (h.data_field_bits) c.data_field_bits = *h.data_field_bits;
  if (r.filename[0] == '\0') {
    // Cut short before its name, or without one: nothing of the file can be written. Its
    // other packets, if it has any, follow without a file and are not counted again.
    ++vc_stats[vc].files_lost;
    c.lost_in_progress = r.seq_flags == FIRST;
    return;
  }
  auto f = std::make_unique<open_file>();
  f->vc = vc;
  bool cut = false;
  f->disk_name = DiskFileName(h.text, h.segment, &cut);
  f->bound = OutputBound(static_cast<uint32_t>(r.total_header_length), c.data_field_bits,
                         r.compression == 1, r.bits_per_pixel,
                         static_cast<uint32_t>(r.columns), c.lines);
  open_file& started = *f;
  c.current = std::move(f);
  if (cut || h.text_cut) Notice(started, "name cut to 255 bytes");
  Result<Placement::created> created = placement_.CreateTemp(started.disk_name);
  if (!created.ok()) {
    FailFile(started, created.why());
    return;
  }
  started.stream = created.value().stream;
  started.temp_name = created.value().temp_name;
  r.file = started.stream;
  if (h.key && h.key->key_number != 0) StartDecryption(started, *h.key, r.compression);
}

// Ends the channel's file. A file whose channel still has packets in flight ends behind
// them: the frame walk does not wait, and the channel goes on with its next file.
void FileOutput::EndFile(int vc, cp_pdu& r, bool complete, bool at_end) {
  channel_files& c = channels_[vc];
  std::unique_ptr<open_file> f = std::move(c.current);
  f->damage |= r.file_damage;
  f->complete = complete;
  f->at_end = at_end;
  r.file = nullptr;
  r.filename[0] = '\0';
  r.file_damage = 0;
  // Names go to files in the order the files ended here.
  name_order_[f->disk_name].push_back(f.get());
  if (c.actions.empty()) {
    CloseFile(std::move(f));
    return;
  }
  // The file's last packets go to the workers now: nothing more joins their batch, and a
  // link may send nothing but fill frames for a long while.
  if (rice_batch* open = c.actions.back().batch.get(); open != nullptr && !open->published)
    pool_.Publish(*open);
  action a;
  a.seq = next_seq_++;
  a.ended = std::move(f);
  c.actions.push_back(std::move(a));
}

// Closes the ended file's stream; it takes its name once every file of that name that
// ended before it has.
void FileOutput::CloseFile(std::unique_ptr<open_file> f) {
  FinishDecryption(*f);
  if (f->stream != nullptr) {
    const Placement::closed closed = placement_.Close(f->stream);
    f->stream = nullptr;
    f->closed = closed.status;
    f->removed = closed.removed;
  }
  f->ready = true;
  open_file* ended = f.get();
  closed_waiting_.push_back(std::move(f));
  PlaceInOrder(ended);
}

void FileOutput::PlaceInOrder(open_file* ended) {
  auto at = name_order_.find(ended->disk_name);
  std::deque<open_file*>& order = at->second;
  while (!order.empty() && order.front()->ready) {
    open_file* next = order.front();
    order.pop_front();
    Finalize(*next);
    std::erase_if(closed_waiting_, [&](const std::unique_ptr<open_file>& w) { return w.get() == next; });
  }
  if (order.empty()) name_order_.erase(at);
}

// Puts the closed file under its name and gives it its one end state, counted and told
// once: completed (clean or damaged; a damaged one is told as done, then as damaged),
// unfinished, or failed. A file that failed earlier was counted, reported and kept aside
// then; one whose last bytes could not be written, or that could not be put under its
// name, fails now: it is not under its name, so it is no unfinished file a reader could
// look for there, whatever segments it missed. A completed file that takes the name of
// one completed earlier in the run moves that one from clean or damaged to replaced, on
// the earlier file's channel, so that each channel's completed files are its clean,
// damaged and replaced ones.
void FileOutput::Finalize(open_file& f) {
  if (f.failed_before_end) return;
  channel_stats& stats = vc_stats[f.vc];
  if (!f.closed.ok()) {
    ++stats.files_failed;
    events_.Post(
        {file_event_kind::failed, f.vc, f.disk_name, {}, f.closed.why() + KeptAside(f, f.removed)});
    return;
  }
  if (!f.temp_name.empty()) {
    const Placement::placed placed =
        placement_.Place(f.vc, f.disk_name, f.temp_name, f.complete, f.damage != 0);
    if (!placed.ok) {
      ++stats.files_failed;
      events_.Post({file_event_kind::failed, f.vc, f.disk_name, {}, placed.why});
      return;
    }
    if (!placed.notice.empty()) Notice(f, placed.notice);
    if (placed.earlier) {
      channel_stats& earlier = vc_stats[placed.earlier->vc];
      ++earlier.files_replaced;
      --(placed.earlier->damaged ? earlier.files_damaged : earlier.files_clean);
    }
  }
  if (!f.complete) {
    // Its damage goes with it: an unfinished file is listed once, as unfinished.
    ++stats.files_unfinished;
    events_.Post({file_event_kind::unfinished, f.vc, f.disk_name, {}, {}, f.damage, f.at_end});
    return;
  }
  ++stats.files_completed;
  ++(f.damage == 0 ? stats.files_clean : stats.files_damaged);
  events_.Post({file_event_kind::done, f.vc, f.disk_name, placement_.PathOf(f.disk_name), {},
                f.damage});
  if (f.damage != 0) events_.Post({file_event_kind::damaged, f.vc, f.disk_name, {}, {}, f.damage});
}

// A continuation or last packet on a channel with no file in progress: the file it belongs
// to lost its first packet on the link, and is counted as lost, once. At the start of the
// input it is the rest of a file begun before, which nobody could have had; zero padding
// after a file (six zero bytes taken for a header) belongs to no file.
void FileOutput::WithoutFile(int vc, const cp_pdu& r, bool last) {
  channel_files& c = channels_[vc];
  if (std::all_of(r.buffer, r.buffer + CP_PDU_HEADER_SIZE, [](uint8_t b) { return b == 0; }))
    return;
  if (c.synced && !c.lost_in_progress) {
    ++vc_stats[vc].files_lost;
    c.lost_in_progress = true;
  }
  if (last) {
    c.synced = true;
    c.lost_in_progress = false;
  }
}

void FileOutput::Packet(int vc, cp_pdu& r) {
  // A packet longer than the record's room never arrived whole: nothing of it is used.
  if (r.apid == kIdleApid || r.packet_length >= CP_PDU_DATA_ROOM) return;
  channel_files& c = channels_[vc];
  // The channel table was cleared (Initialize) while a file was in progress: that file
  // ends here, as it would have at shutdown.
  if (c.current != nullptr && r.filename[0] == '\0') EndFile(vc, r, false, false);
  // LRIT file bytes of a first or unsegmented packet: behind the transport header,
  // before the CRC.
  const uint8_t* head = r.buffer + CP_PDU_HEADER_SIZE + kTransportHeaderSize;
  const int32_t head_size = r.packet_length + 1 - kTransportHeaderSize - kCrcSize;
  const uint64_t field = static_cast<uint64_t>(DataFieldLength(r));
  switch (r.seq_flags) {
    case CONTINUATION:
      if (c.current != nullptr) {
        c.current->received += field;
        WriteBody(vc, r, *c.current);
      } else {
        WithoutFile(vc, r, false);
      }
      break;
    case FIRST:
      StartFile(vc, r);
      if (c.current != nullptr) {
        c.current->received += field;
        Write(*c.current, head, head_size);
      }
      break;
    case LAST:
      if (c.current != nullptr) {
        c.current->received += field;
        WriteBody(vc, r, *c.current);
        EndFile(vc, r, true, false);
      } else {
        WithoutFile(vc, r, true);
      }
      break;
    case UNSEGMENTED:
      StartFile(vc, r);
      if (c.current != nullptr) {
        Write(*c.current, head, head_size);
        EndFile(vc, r, true, false);
      }
      break;
  }
}

void FileOutput::FinishPackets() {
  for (int vc = 0; vc < VCID_COUNT; ++vc) ApplyChannel(vc, true);
}

void FileOutput::WriteFinished() {
  for (int vc = 0; vc < VCID_COUNT; ++vc) ApplyChannel(vc, false);
}

void FileOutput::Flush() {
  FinishPackets();
  events_.Flush();
}

void FileOutput::CloseAll() {
  FinishPackets();
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    if (channels_[vc].current != nullptr) EndFile(vc, vcid[vc], false, true);
  }
}

}  // namespace lrit
