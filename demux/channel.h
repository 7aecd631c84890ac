// Per-virtual-channel assembly table: the packet being reassembled on each channel
// and the state of the file being rebuilt from that channel's packets.
#pragma once

#include <cstdint>
#include <cstdio>

// Room for the 6-byte CCSDS source packet primary header and 8194 data-field bytes.
constexpr int CP_PDU_BUFFER_SIZE = 8200;
constexpr int CP_PDU_HEADER_SIZE = 6;
constexpr int CP_PDU_DATA_ROOM = CP_PDU_BUFFER_SIZE - CP_PDU_HEADER_SIZE;
// Virtual channel 63 carries fill frames and has no record.
constexpr int VCID_COUNT = 63;
constexpr int FILL_VCID = 63;
constexpr int FILENAME_SIZE = 68;
// Room for a whole on-disk name: file systems hold 255 bytes, and the terminating NUL.
constexpr int DISK_NAME_SIZE = 256;
// Room for the annotation text a name is made from: longer than a name, so that a text
// cut to fit still shows its ending (".lrit") to the naming.
constexpr int ANNOTATION_TEXT_SIZE = 1024;

// What touched a file while it was rebuilt (bits of cp_pdu::file_damage).
enum damage_kind : uint32_t {
  DAMAGE_FRAMES_LOST = 1,
  DAMAGE_CRC = 2,
  DAMAGE_PACKETS_LOST = 4,
  DAMAGE_CUT_SHORT = 8,
  DAMAGE_DECOMPRESSION = 16
};

struct cp_pdu {
  uint32_t hdr_index;           // primary-header bytes collected, 0..6; 0 = no packet in progress
  int32_t data_index;           // data-field bytes collected (also the header parser's cursor)
  uint8_t buffer[CP_PDU_BUFFER_SIZE];  // primary header, then the data field
  int32_t apid;                 // application process id of the last header decoded
  uint8_t seq_flags;            // sequence flags of the last header decoded
  int32_t packet_length;        // data-field length minus 1, of the last header decoded
  int32_t total_header_length;  // LRIT primary header: length of all header records
  uint8_t bits_per_pixel;       // image structure record
  int32_t columns;              // image structure record
  uint8_t compression;          // image structure record; 1 = Rice-compressed data
  int32_t rice_flags;           // Rice compression record (LRIT header type 131)
  uint8_t pixels_per_block;     // Rice compression record
  uint8_t lines_per_packet;     // Rice compression record
  FILE* file;                   // open output stream while filename is not empty
  char filename[FILENAME_SIZE]; // annotation text; empty when no file is in progress
  uint32_t file_damage;  // damage_kind bits of what touched the file in progress
  // The rest is file output's own: the whole name and where the file is written.
  uint16_t lines;                // image structure record: number of lines (NL)
  uint64_t data_field_bits;      // primary header: data field length, in bits
  int32_t segment;               // NOAA segment sequence number (record 128), -1: none
  uint8_t text_cut;              // the annotation text did not fit in `text`
  char text[ANNOTATION_TEXT_SIZE];  // the whole annotation text, up to 1023 bytes
  char disk_name[DISK_NAME_SIZE];  // the file's name on disk, once created
  char temp_name[DISK_NAME_SIZE];  // the name it is written under until it ends
  uint64_t written;              // bytes written to the file so far
  uint64_t zero_filled;          // of those, zeros standing for packets that failed
  uint64_t received;             // data-field bytes of the file's packets so far
};

// One record per virtual channel 0..62, zero at program start.
extern cp_pdu vcid[VCID_COUNT];

// Counters for reports; nothing in the frame path reads them.
struct channel_stats {
  uint64_t frames;           // frames seen on this channel (index 63: fill frames)
  uint64_t packets;          // packets handed to Process_CP_PDU
  uint64_t cut_short;        // of those, cut short before their data field was complete
  uint64_t files_completed;  // files closed by their last segment or as unsegmented packets
  uint64_t files_failed;     // files that could not be created or fully written
  uint64_t dropped;          // packets discarded without a hand-off: cut short before their
                             // header was whole, or announcing more than CP_PDU_DATA_ROOM
  uint64_t files_unfinished; // files closed before their last segment: taken over by a new
                             // file of the channel, or closed by Close_All_Files
  uint64_t files_damaged;    // files ended (completed or unfinished) with file_damage != 0
  uint64_t files_replaced;   // completed files that replaced a file completed earlier in the
                             // run under the same on-disk name
  uint64_t packets_failed;   // Rice packets that failed to decompress, written as zeros
};
extern channel_stats vc_stats[VCID_COUNT + 1];

// Clears the channel table: every record idle, no file in progress, compression 0; and
// zeroes vc_stats. Streams still open are not closed here (Close_All_Files does that).
void Initialize();
