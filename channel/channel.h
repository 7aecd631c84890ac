// Per-virtual-channel assembly table: the packet being reassembled on each channel
// and the state of the file being rebuilt from that channel's packets.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/damage.h"

// Room for the 6-byte CCSDS source packet primary header and 8194 data-field bytes.
constexpr int CP_PDU_BUFFER_SIZE = 8200;
constexpr int CP_PDU_HEADER_SIZE = 6;
constexpr int CP_PDU_DATA_ROOM = CP_PDU_BUFFER_SIZE - CP_PDU_HEADER_SIZE;
// Virtual channel 63 carries fill frames and has no record.
constexpr int VCID_COUNT = 63;
constexpr int FILL_VCID = 63;
constexpr int FILENAME_SIZE = 68;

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
  // What the link checks noted (damage_kind bits); file output takes them over.
  uint32_t file_damage;    // of the file in progress on the channel
  uint32_t packet_damage;  // of the packet being handed off; a file that this packet starts
                           // begins with them
};

// One record per virtual channel 0..62, zero at program start.
extern cp_pdu vcid[VCID_COUNT];

// Virtual channel of the frame being processed (63 = fill): selects the record of vcid that
// the frame walk and file output work on. Set by Decode_VCDU.
extern uint8_t vc_id;

// Counters for reports; nothing in the frame path reads them. Zero padding (packets whose
// header is all zero bytes) and idle packets are never counted as lost or damaged.
struct channel_stats {
  uint64_t frames;           // frames seen on this channel (index 63: fill frames)
  uint64_t frames_lost;      // frames missing by the VCDU counter
  uint64_t frames_duplicate; // frames whose VCDU counter repeats the previous one
  uint64_t packets;          // packets handed to Process_CP_PDU (zero padding not counted)
  uint64_t crc_failures;     // complete packets whose data field fails its CRC
  uint64_t packets_lost;     // packets missing by the sequence count of their APID
  uint64_t cut_short;        // of those, cut short before their data field was complete
  // Each file the channel began under a name ends in one of: clean, damaged, replaced,
  // unfinished, failed; a file without one is lost. Completed = clean + damaged + replaced.
  uint64_t files_completed;  // files closed by their last segment or as unsegmented packets,
                             // and put under their names
  uint64_t files_failed;     // files that could not be created, fully written or put under
                             // their names (kept aside, never under them)
  uint64_t dropped;          // packets discarded without a hand-off: cut short before their
                             // header was whole, or announcing more than CP_PDU_DATA_ROOM
  uint64_t files_unfinished; // files closed before their last segment (taken over by a new
                             // file of the channel, or closed by Close_All_Files) and put
                             // under their names or kept aside; damaged or not
  uint64_t files_damaged;    // completed files with file_damage != 0, less those a later
                             // file replaced
  uint64_t files_clean;      // completed files that nothing damaged, less those a later
                             // file replaced: with files_damaged, the completed files on disk
  uint64_t files_replaced;   // completed files that a later completed file of the same
                             // on-disk name replaced (counted on the replaced file's channel;
                             // among the last Placement::kRememberedPaths names completed)
  uint64_t packets_failed;   // Rice packets that failed to decompress, written as zeros
  uint64_t files_lost;       // files of which nothing was written: their first packet was
                             // lost or cut short (its continuation packets came without it,
                             // once the channel had been seen at a file's start or end), or
                             // carried no name
  uint64_t files_decrypted;  // encrypted files (key header, LRIT header type 7) whose data
                             // were decrypted with a key given to the program
  uint64_t files_no_key;     // encrypted files written as received: no key for their index
  uint64_t files_wrong_key;  // encrypted JPEG files whose first block did not decrypt to a
                             // JPEG start: written as received
};
extern channel_stats vc_stats[VCID_COUNT + 1];

// Every counter of channel_stats, under the name the reports give it (--stats, the JSON
// status, the metrics) and what it counts in a sentence: the one list that summing,
// printing and exporting walk, so a new counter is added here once.
namespace lrit {
struct channel_counter {
  const char* name;
  uint64_t channel_stats::*field;
  const char* help;
};
extern const channel_counter CHANNEL_COUNTERS[19];

// The sum of `channels`' counters.
channel_stats SumStats(const channel_stats* channels, int count);
}  // namespace lrit

// What the link checks remember of each channel between frames.
constexpr int APID_COUNT = 2048;
constexpr uint16_t NO_SEQUENCE_COUNT = 0xFFFF;  // no packet of the APID seen yet
struct link_state {
  uint32_t vcdu_counter;  // VCDU counter of the channel's last frame
  bool vcdu_seen;         // whether the channel has had a frame
  uint16_t sequence_count[APID_COUNT];  // last packet sequence count per APID
};
extern link_state vc_link[VCID_COUNT];

// Clears the channel table: every record idle, no file in progress, no damage noted,
// compression 0; zeroes vc_stats and forgets vc_link. Streams still open are not closed
// here (Close_All_Files does that).
void Initialize();
