// lrit_gen: a small generator of LRIT files, CCSDS source packets and 1024-byte
// downlink units, for tests, fuzz seeds, the bundled sample and benchmarks.
//
// The three layers, from the inside out:
//
//   1. LRIT header records and files (LRIT/HRIT Global Specification, section 4):
//        Bytes file = lritgen::LritFile(0, {lritgen::ImageStructure(8, 100, 10, 0),
//                                           lritgen::Annotation("IMAGE.lrit")},
//                                        pixels);
//   2. Source packets (CCSDS 133.0-B "Space Packet Protocol" primary header; LRIT
//      transport header and CRC as the LRIT/HRIT Global Specification lays them out):
//        uint16_t seq = 0;
//        std::vector<Bytes> packets = lritgen::PacketizeFile(file, /*apid=*/100, seq);
//   3. Units: the multiplexer packs each virtual channel's packet stream into M_PDU
//      packet zones (CCSDS 732.0-B section 4.1.4) of 1024-byte units as the receiver
//      delivers them: 6-byte VCDU primary header, 2-byte M_PDU header, 884-byte packet
//      zone, 132 trailing bytes.
//        lritgen::Multiplexer mux;
//        for (auto& p : packets) mux.Add(5, p);
//        std::vector<lritgen::Unit> units = mux.DrainAll();
//
// Everything is deterministic: the same calls give the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace lritgen {

using Bytes = std::vector<uint8_t>;

constexpr size_t kUnitSize = 1024;
constexpr size_t kZoneSize = 884;           // M_PDU packet zone
constexpr size_t kZoneOffset = 8;           // after VCDU header (6) and M_PDU header (2)
constexpr size_t kTransportHeaderSize = 10;
constexpr size_t kCrcSize = 2;
// Largest packet data field the LRIT downlink uses (and the decoder's buffer holds at
// least): 8190 user bytes and the CRC.
constexpr size_t kMaxUserData = 8190;
constexpr uint16_t kIdleApid = 2047;
constexpr uint16_t kNoHeaderPointer = 2047;  // CCSDS 732.0-B: no packet starts in the zone
constexpr int kFillVc = 63;

using Unit = std::array<uint8_t, kUnitSize>;

// Sequence flags of a source packet (CCSDS 133.0-B section 4.1.2.4.2).
enum SeqFlags : uint8_t { kContinuation = 0, kFirst = 1, kLast = 2, kUnsegmented = 3 };

// ---- Layer 1: LRIT header records ------------------------------------------------------

// Any header record: type, 16-bit record length = 3 + body size, body.
Bytes Record(uint8_t type, std::span<const uint8_t> body);
// A record whose length field says `length_field` whatever the body size (malformed
// headers for tests).
Bytes RawRecord(uint8_t type, uint16_t length_field, std::span<const uint8_t> body);

// Primary header, type 0, 16 bytes: file type code, total header length (all header
// records, this one included) and data field length in bits.
Bytes PrimaryHeader(uint8_t file_type, uint32_t total_header_length, uint64_t data_length_bits);
// Image structure, type 1, 9 bytes: NB, NC, NL, compression flag (0 none, 1 lossless).
Bytes ImageStructure(uint8_t bits_per_pixel, uint16_t columns, uint16_t lines,
                     uint8_t compression);
// Annotation, type 4: the text, without terminator (the receiver's output file name).
Bytes Annotation(std::string_view text);
// Rice compression, mission-specific header type 131, 7 bytes: flags (the SZIP option
// mask: 1 allow k=13, 16 samples most significant byte first, 32 unit-delay
// preprocessing, 128 raw), pixels per block, scan lines per packet.
Bytes RiceCompression(uint16_t flags, uint8_t pixels_per_block, uint8_t lines_per_packet);

// Key header, type 7, 7 bytes: the 32-bit key number (GK-2A: the key index in its last
// two bytes; 0: not encrypted).
Bytes KeyHeader(uint32_t key_number);

// GK-2A encryption, through nettle's DES (FIPS 46-3, ECB): the data field of `lrit_file`
// (everything behind its total header length) encrypted in place, 8 bytes at a time; a
// trailing partial block stays as it is.
using DesKey = std::array<uint8_t, 8>;
void EncryptDataField(Bytes& lrit_file, const DesKey& key);
// The two forms of a station's key file: the decrypted key list (big-endian count, then
// index and key each), and the 550-byte key message as KMA sends it (8-byte application
// time, 30 entries of index and the key DES-encrypted with the MAC address and two zero
// bytes as key, padded to 16 bytes, then the CRC-16 of the 548 bytes before it). Unused
// entries of the message have index 0.
struct KeyEntry {
  uint16_t index;
  DesKey key;
};
Bytes KeyList(const std::vector<KeyEntry>& keys);
Bytes KeyMessage(const std::vector<KeyEntry>& keys, const std::array<uint8_t, 6>& mac);

// The header area of an LRIT file: a primary header whose total header length covers it
// and `records`, followed by nothing. `data_length` is the data field's length in bytes.
Bytes HeaderArea(uint8_t file_type, const std::vector<Bytes>& records, uint64_t data_length);
// A whole LRIT file: HeaderArea followed by `data`.
Bytes LritFile(uint8_t file_type, const std::vector<Bytes>& records,
               std::span<const uint8_t> data);

// ---- Layer 2: source packets -----------------------------------------------------------

enum class Crc { kCcitt, kZero };

// CRC-16-CCITT (polynomial x^16+x^12+x^5+1, initial value 0xFFFF, no reflection), the
// packet error control of the LRIT/HRIT Global Specification.
uint16_t Crc16(std::span<const uint8_t> data);

// A source packet: 6-byte primary header (version 0, type 0, no secondary header,
// `apid` 11 bits, `seq_flags`, 14-bit `seq_count`, data length = data field - 1) and the
// data field `user_data` followed by the 2-byte CRC.
Bytes SourcePacket(uint16_t apid, uint8_t seq_flags, uint16_t seq_count,
                   std::span<const uint8_t> user_data, Crc crc = Crc::kCcitt);
// A source packet whose data field is exactly `data_field` (no CRC appended); its length
// field says `data_field.size() - 1` unless `length_field` is given (malformed packets
// for tests). An empty data field gets length field 0.
Bytes RawPacket(uint16_t apid, uint8_t seq_flags, uint16_t seq_count,
                std::span<const uint8_t> data_field, int32_t length_field = -1);
// An idle packet (apid 2047, unsegmented) with a data field of `data_field_length` bytes
// (at least 1).
Bytes IdlePacket(size_t data_field_length);

// The 10-byte LRIT transport header: 16-bit file counter, 64-bit file length in bits.
Bytes TransportHeader(uint16_t file_counter, uint64_t file_length_bytes);

// Splits one file into packets given its segments: segments[0] is the start of the LRIT
// file (its header area and any data that travels with it) and goes behind the transport
// header; each further segment is the user data of one packet. One segment gives one
// unsegmented packet; otherwise first, continuation..., last. `seq_count` is the
// channel's running 14-bit counter and is advanced by one per packet. Segment sizes must
// fit: segments[0] at most kMaxUserData - 10 bytes, the others at most kMaxUserData.
std::vector<Bytes> PacketizeSegments(const std::vector<Bytes>& segments, uint16_t apid,
                                     uint16_t& seq_count, uint16_t file_counter = 0,
                                     Crc crc = Crc::kCcitt);
// Splits an uncompressed LRIT file into packets of at most `max_user_data` user bytes
// (the transport header counts in the first packet's).
std::vector<Bytes> PacketizeFile(std::span<const uint8_t> lrit_file, uint16_t apid,
                                 uint16_t& seq_count, uint16_t file_counter = 0,
                                 size_t max_user_data = kMaxUserData, Crc crc = Crc::kCcitt);

// ---- Layer 3: units --------------------------------------------------------------------

// One unit: VCDU primary header (version 01, `spacecraft_id`, `vc`, 24-bit `counter`,
// signalling 0), M_PDU header (spare bits 0, `first_header_pointer`), the packet zone
// (`zone`, padded with 0 when shorter than 884 bytes) and 132 trailing bytes of 0.
Unit MakeUnit(int vc, uint32_t counter, uint16_t first_header_pointer,
              std::span<const uint8_t> zone, uint8_t spacecraft_id = 0);

// Packs packets into units, one byte stream per virtual channel (0..62). A packet may
// span any number of units; the first header pointer of each unit is set from where
// the packets begin (2047 when none begins in its zone). Each channel keeps its own
// 24-bit VCDU counter; fill frames (VC 63) have theirs.
class Multiplexer {
 public:
  using Sink = std::function<void(const Unit&)>;

  // `fill_every`: after every that many data units one fill unit is sent (0: none).
  explicit Multiplexer(int fill_every = 0, uint8_t spacecraft_id = 0);

  // Queues one packet (header included) on channel `vc`.
  void Add(int vc, std::span<const uint8_t> packet);
  // Queues bytes that continue the channel's stream without starting a packet
  // (for streams that begin in the middle of a packet).
  void AddContinuation(int vc, std::span<const uint8_t> bytes);

  // Sends every unit whose packet zone is full, taking the channels in turn (one unit
  // per channel per round, lowest channel first), so that channels interleave. With
  // `flush`, a channel's last partial zone is completed with an idle packet and sent
  // too (an idle packet needs 7 bytes: with less room it runs on into one more unit).
  void Emit(const Sink& sink, bool flush = false);
  // Emit(flush = true) into a vector.
  std::vector<Unit> DrainAll();

  // A fill unit (VC 63, first header pointer 2047, zone of 0x55).
  Unit FillUnit();

  // Bytes queued on `vc` and not yet sent.
  size_t Pending(int vc) const;

 private:
  struct Channel {
    std::vector<uint8_t> bytes;          // queued bytes start at bytes[head]
    size_t head = 0;
    std::deque<uint64_t> packet_starts;  // stream offsets of packet starts still queued
    uint64_t sent = 0;                   // stream offset of bytes[head]
    uint32_t counter = 0;
  };
  Unit NextUnit(int vc);
  void Send(const Sink& sink, const Unit& unit);

  Channel channels_[63];
  int fill_every_;
  uint8_t spacecraft_id_;
  int since_fill_ = 0;
  uint32_t fill_counter_ = 0;
};

// Concatenates units into one recording (the `units` format).
Bytes Concat(const std::vector<Unit>& units);

}  // namespace lritgen
