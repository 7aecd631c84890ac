// The header records of a file's first packet, as file output reads them: the values the
// channel record keeps (total header length, image structure, Rice parameters, the short
// file name), and what file output needs beyond them to name and bound the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "channel/channel.h"
#include "files/decrypt.h"

namespace lrit {

struct first_packet_headers {
  std::string text;       // the annotation texts joined, up to ANNOTATION_TEXT_MAX bytes
  bool text_cut = false;  // the texts did not fit
  int32_t segment = -1;   // NOAA segment sequence number (record 128); -1: none
  std::optional<uint16_t> lines;            // image structure record: number of lines
  std::optional<uint64_t> data_field_bits;  // primary header: data field length
  std::optional<key_header_place> key;      // key header (type 7), when it is held whole
};

// Longest annotation text kept whole: longer than any name, so that a text cut to fit
// still shows its ending (".lrit") to the naming.
constexpr size_t ANNOTATION_TEXT_MAX = 1023;

// Reads the headers of the first or unsegmented packet held in `r`: sets the record's
// header fields where the packet carries their records (a value whose record is missing
// stays what the channel's previous file left), `filename` from the annotation text (its
// first 67 bytes; unchanged when the headers carry no annotation record) and `data_index`
// (the primary header's cursor, left at 26), and returns the rest.
first_packet_headers ParseFirstPacket(cp_pdu& r);

}  // namespace lrit
