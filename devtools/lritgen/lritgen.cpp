/*
 * Builds synthetic downlink data by appending big-endian fields to byte vectors. Header records
 * are joined into a file, the file is cut into source packets, and a multiplexer cuts each
 * channel's queued packet bytes into fixed-size units. The caller's sequence count runs on from
 * file to file, while frame counters and stream offsets live in the multiplexer. Packets must be
 * added in stream order before emitting, since each unit's header pointer comes from the offsets
 * noted when they were queued.
 */
#include "devtools/lritgen/lritgen.h"

#include <nettle/des.h>

#include <algorithm>
#include <stdexcept>

namespace lritgen {
namespace {

// The casts drop everything above bit 15, so callers may pass wider values unmasked.
void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

void Put64(Bytes& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

void Append(Bytes& out, std::span<const uint8_t> more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

Bytes RawRecord(uint8_t type, uint16_t length_field, std::span<const uint8_t> body) {
  Bytes r;
  r.push_back(type);
  Put16(r, length_field);
  Append(r, body);
  return r;
}

Bytes Record(uint8_t type, std::span<const uint8_t> body) {
  // The 3 bytes of type and length count towards the 16-bit field, so the longest body is 65532
  // bytes.
  if (body.size() + 3 > 0xFFFF) throw std::length_error("lritgen: header record too long");
  return RawRecord(type, static_cast<uint16_t>(body.size() + 3), body);
}

Bytes PrimaryHeader(uint8_t file_type, uint32_t total_header_length, uint64_t data_length_bits) {
  Bytes body;
  body.push_back(file_type);
  Put32(body, total_header_length);
  Put64(body, data_length_bits);
  // The body is 1 + 4 + 8 = 13 bytes, which gives the 16-byte record that HeaderArea counts on.
  return Record(0, body);
}

Bytes ImageStructure(uint8_t bits_per_pixel, uint16_t columns, uint16_t lines,
                     uint8_t compression) {
  Bytes body{bits_per_pixel};
  Put16(body, columns);
  Put16(body, lines);
  body.push_back(compression);
  return Record(1, body);
}

Bytes Annotation(std::string_view text) {
  Bytes body(text.begin(), text.end());
  return Record(4, body);
}

Bytes RiceCompression(uint16_t flags, uint8_t pixels_per_block, uint8_t lines_per_packet) {
  Bytes body;
  Put16(body, flags);
  body.push_back(pixels_per_block);
  body.push_back(lines_per_packet);
  return Record(131, body);
}

Bytes KeyHeader(uint32_t key_number) {
  Bytes body;
  Put32(body, key_number);
  return Record(7, body);
}

namespace {

void DesEncrypt(const DesKey& key, uint8_t* data, size_t blocks) {
  des_ctx ctx;
  (void)des_set_key(&ctx, key.data());  // weak keys are set up all the same
  // Source and destination are the same buffer, so the encryption happens in place. The length
  // passed is a whole number of blocks.
  des_encrypt(&ctx, blocks * DES_BLOCK_SIZE, data, data);
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

void EncryptDataField(Bytes& lrit_file, const DesKey& key) {
  // The total header length sits in bytes 4 to 7, behind the record type, record length and file
  // type, so a complete primary header must exist before it is read.
  if (lrit_file.size() < 16) throw std::length_error("lritgen: no primary header");
  // Clamping to the file size keeps the subtraction below from wrapping; a header length beyond
  // the end leaves nothing to encrypt.
  const size_t header = std::min<size_t>(Be32(lrit_file.data() + 4), lrit_file.size());
  DesEncrypt(key, lrit_file.data() + header, (lrit_file.size() - header) / DES_BLOCK_SIZE);
}

Bytes KeyList(const std::vector<KeyEntry>& keys) {
  Bytes out;
  Put16(out, static_cast<uint32_t>(keys.size()));
  for (const KeyEntry& k : keys) {
    Put16(out, k.index);
    Append(out, k.key);
  }
  return out;
}

Bytes KeyMessage(const std::vector<KeyEntry>& keys, const std::array<uint8_t, 6>& mac) {
  if (keys.size() > 30) throw std::length_error("lritgen: a key message holds 30 keys");
  Bytes out = {0x00, 0x00, 0x5A, 0x6B, 0x00, 0x00, 0x00, 0x00};  // application time
  DesKey kek{};
  std::copy(mac.begin(), mac.end(), kek.begin());
  // All 30 entries are written whatever the number of keys, so the size is fixed: 8 + 30 * 18 + 2
  // = 550 bytes. An unused entry still holds an encrypted block of zeros, so only its index marks
  // it as unused.
  for (size_t i = 0; i < 30; ++i) {
    std::array<uint8_t, 16> block{};
    uint16_t index = 0;
    if (i < keys.size()) {
      index = keys[i].index;
      std::copy(keys[i].key.begin(), keys[i].key.end(), block.begin());
    }
    DesEncrypt(kek, block.data(), 2);
    Put16(out, index);
    Append(out, block);
  }
  // The CRC argument is computed before Put16 appends anything, so it covers just the bytes
  // written so far.
  Put16(out, Crc16(out));
  return out;
}

Bytes HeaderArea(uint8_t file_type, const std::vector<Bytes>& records, uint64_t data_length) {
  // Starts at the size of the primary header, which has to state the total before it is built
  // itself. With one 9-byte image structure record the total is 25.
  size_t total = 16;
  for (const Bytes& r : records) total += r.size();
  Bytes out = PrimaryHeader(file_type, static_cast<uint32_t>(total), data_length * 8);
  for (const Bytes& r : records) Append(out, r);
  return out;
}

Bytes LritFile(uint8_t file_type, const std::vector<Bytes>& records,
               std::span<const uint8_t> data) {
  Bytes out = HeaderArea(file_type, records, data.size());
  Append(out, data);
  return out;
}

// Works bit by bit from the most significant end and gives the same values as the table look-up in
// demux/crc.cpp. Empty input returns the initial 0xFFFF.
uint16_t Crc16(std::span<const uint8_t> data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

Bytes RawPacket(uint16_t apid, uint8_t seq_flags, uint16_t seq_count,
                std::span<const uint8_t> data_field, int32_t length_field) {
  // A negative argument means the length is derived: a 100-byte field is written as 99. The empty
  // case is split off because size() - 1 would wrap.
  if (length_field < 0) {
    length_field = data_field.empty() ? 0 : static_cast<int32_t>(data_field.size() - 1);
  }
  Bytes p;
  p.reserve(6 + data_field.size());
  Put16(p, apid & 0x7FF);  // version 0, type 0 (telemetry), no secondary header
  // The flags take the top two bits: flags 3 with count 5 give 0xC005.
  Put16(p, static_cast<uint32_t>((seq_flags & 3) << 14) | (seq_count & 0x3FFF));
  Put16(p, static_cast<uint32_t>(length_field) & 0xFFFF);
  Append(p, data_field);
  return p;
}

Bytes SourcePacket(uint16_t apid, uint8_t seq_flags, uint16_t seq_count,
                   std::span<const uint8_t> user_data, Crc crc) {
  Bytes field(user_data.begin(), user_data.end());
  // The CRC covers the user data alone, not the packet header that RawPacket puts in front.
  uint16_t c = crc == Crc::kCcitt ? Crc16(user_data) : 0;
  Put16(field, c);
  return RawPacket(apid, seq_flags, seq_count, field);
}

Bytes IdlePacket(size_t data_field_length) {
  Bytes field(std::max<size_t>(data_field_length, 1), 0x55);
  return RawPacket(kIdleApid, kUnsegmented, 0, field);
}

Bytes TransportHeader(uint16_t file_counter, uint64_t file_length_bytes) {
  Bytes t;
  Put16(t, file_counter);
  Put64(t, file_length_bytes * 8);
  return t;
}

std::vector<Bytes> PacketizeSegments(const std::vector<Bytes>& segments, uint16_t apid,
                                     uint16_t& seq_count, uint16_t file_counter, Crc crc) {
  if (segments.empty()) throw std::invalid_argument("lritgen: a file needs a segment");
  uint64_t file_length = 0;
  for (const Bytes& s : segments) file_length += s.size();
  std::vector<Bytes> packets;
  packets.reserve(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    Bytes user;
    if (i == 0) user = TransportHeader(file_counter, file_length);
    Append(user, segments[i]);
    if (user.size() > kMaxUserData) throw std::length_error("lritgen: segment too long");
    // The single-segment test must come first, or a lone segment would be marked as the first of
    // several.
    uint8_t flags = segments.size() == 1      ? kUnsegmented
                    : i == 0                  ? kFirst
                    : i + 1 == segments.size() ? kLast
                                              : kContinuation;
    packets.push_back(SourcePacket(apid, flags, seq_count, user, crc));
    // Wraps from 16383 to 0. The caller's variable is updated, so the next file on the same APID
    // continues without a gap that a receiver would count as lost packets.
    seq_count = (seq_count + 1) & 0x3FFF;
  }
  return packets;
}

std::vector<Bytes> PacketizeFile(std::span<const uint8_t> lrit_file, uint16_t apid,
                                 uint16_t& seq_count, uint16_t file_counter,
                                 size_t max_user_data, Crc crc) {
  // The lower limit leaves room for file bytes behind the transport header and keeps the
  // subtraction below from wrapping.
  if (max_user_data <= kTransportHeaderSize || max_user_data > kMaxUserData) {
    throw std::invalid_argument("lritgen: bad packet size");
  }
  std::vector<Bytes> segments;
  size_t pos = std::min(lrit_file.size(), max_user_data - kTransportHeaderSize);
  // This segment is added even for an empty file, so one packet always results. With the default
  // size, 20000 bytes split into 8180, 8190 and 3630.
  segments.emplace_back(lrit_file.begin(), lrit_file.begin() + pos);
  while (pos < lrit_file.size()) {
    size_t n = std::min(lrit_file.size() - pos, max_user_data);
    segments.emplace_back(lrit_file.begin() + pos, lrit_file.begin() + pos + n);
    pos += n;
  }
  return PacketizeSegments(segments, apid, seq_count, file_counter, crc);
}

Unit MakeUnit(int vc, uint32_t counter, uint16_t first_header_pointer,
              std::span<const uint8_t> zone, uint8_t spacecraft_id) {
  Unit u{};
  // The spacecraft id is split: its upper six bits go here, its lower two above the channel number
  // in the next byte. Id 0xC3 on channel 5 gives 0x70, 0xC5.
  u[0] = static_cast<uint8_t>(0x40 | (spacecraft_id >> 2));  // version 01
  u[1] = static_cast<uint8_t>(((spacecraft_id & 3) << 6) | (vc & 0x3F));
  u[2] = static_cast<uint8_t>(counter >> 16);
  u[3] = static_cast<uint8_t>(counter >> 8);
  u[4] = static_cast<uint8_t>(counter);
  u[5] = 0;
  u[6] = static_cast<uint8_t>((first_header_pointer >> 8) & 0x07);
  u[7] = static_cast<uint8_t>(first_header_pointer);
  std::copy_n(zone.begin(), std::min(zone.size(), kZoneSize), u.begin() + kZoneOffset);
  return u;
}

Multiplexer::Multiplexer(int fill_every, uint8_t spacecraft_id)
    : fill_every_(fill_every), spacecraft_id_(spacecraft_id) {}

void Multiplexer::Add(int vc, std::span<const uint8_t> packet) {
  if (vc < 0 || vc >= kFillVc) throw std::out_of_range("lritgen: virtual channel 0..62");
  Channel& c = channels_[vc];
  // Records the packet's absolute stream offset, so it must run before the append. With 884 bytes
  // sent and 100 queued, the packet starts at 984.
  c.packet_starts.push_back(c.sent + (c.bytes.size() - c.head));
  Append(c.bytes, packet);
}

void Multiplexer::AddContinuation(int vc, std::span<const uint8_t> bytes) {
  if (vc < 0 || vc >= kFillVc) throw std::out_of_range("lritgen: virtual channel 0..62");
  Append(channels_[vc].bytes, bytes);
}

size_t Multiplexer::Pending(int vc) const {
  const Channel& c = channels_[vc];
  return c.bytes.size() - c.head;
}

Unit Multiplexer::NextUnit(int vc) {
  Channel& c = channels_[vc];
  size_t n = std::min(kZoneSize, c.bytes.size() - c.head);
  uint16_t fhp = kNoHeaderPointer;
  // Removes every start that falls in this zone, but only the first sets the pointer. With 884
  // bytes sent, starts at 984 and 1500 give 100. A start exactly at the zone's end stays queued
  // and gives the next unit pointer 0.
  while (!c.packet_starts.empty() && c.packet_starts.front() < c.sent + n) {
    if (fhp == kNoHeaderPointer) fhp = static_cast<uint16_t>(c.packet_starts.front() - c.sent);
    c.packet_starts.pop_front();
  }
  Unit u = MakeUnit(vc, c.counter, fhp,
                    std::span<const uint8_t>(c.bytes.data() + c.head, n), spacecraft_id_);
  c.counter = (c.counter + 1) & 0xFFFFFF;
  c.head += n;
  c.sent += n;
  // Used bytes are discarded only after MakeUnit has copied them. Erasing waits until over 1 MiB
  // is used and makes up more than half the buffer, so the remainder is not moved for each unit.
  // Packet starts stay valid because they count from the stream's beginning, not from the
  // buffer's.
  if (c.head == c.bytes.size()) {
    c.bytes.clear();
    c.head = 0;
  } else if (c.head > (1u << 20) && c.head * 2 > c.bytes.size()) {
    c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(c.head));
    c.head = 0;
  }
  return u;
}

Unit Multiplexer::FillUnit() {
  Bytes zone(kZoneSize, 0x55);
  Unit u = MakeUnit(kFillVc, fill_counter_, kNoHeaderPointer, zone, spacecraft_id_);
  fill_counter_ = (fill_counter_ + 1) & 0xFFFFFF;
  return u;
}

void Multiplexer::Send(const Sink& sink, const Unit& unit) {
  sink(unit);
  // The count carries over between Emit calls, and fill units do not count themselves. With
  // fill_every_ at 0 the short circuit leaves it untouched.
  if (fill_every_ > 0 && ++since_fill_ == fill_every_) {
    since_fill_ = 0;
    sink(FillUnit());
  }
}

void Multiplexer::Emit(const Sink& sink, bool flush) {
  if (flush) {
    for (int vc = 0; vc < kFillVc; ++vc) {
      size_t partial = Pending(vc) % kZoneSize;
      // Skips empty channels as well as those that already end on a zone boundary.
      if (partial == 0) continue;
      size_t room = kZoneSize - partial;
      // An idle packet is at least 7 bytes; with less room it fills one more zone too.
      size_t idle_size = room >= 7 ? room : room + kZoneSize;
      // The 6 bytes taken off are the idle packet's own header. With 880 bytes pending, room is 4,
      // so the idle packet takes 888 bytes and the stream ends at 1768, exactly two zones.
      Add(vc, IdlePacket(idle_size - 6));
    }
  }
  // Rounds repeat until one sends nothing. Without a flush, a remainder shorter than a zone stays
  // queued for later packets to complete.
  bool any = true;
  while (any) {
    any = false;
    for (int vc = 0; vc < kFillVc; ++vc) {
      if (Pending(vc) >= kZoneSize) {
        Send(sink, NextUnit(vc));
        any = true;
      }
    }
  }
}

std::vector<Unit> Multiplexer::DrainAll() {
  std::vector<Unit> units;
  Emit([&](const Unit& u) { units.push_back(u); }, true);
  return units;
}

Bytes Concat(const std::vector<Unit>& units) {
  Bytes out;
  out.reserve(units.size() * kUnitSize);
  for (const Unit& u : units) out.insert(out.end(), u.begin(), u.end());
  return out;
}

}  // namespace lritgen
