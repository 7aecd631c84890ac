/*
 * Holds the state the frame walk and file output share: one assembly record and one link memory
 * per virtual channel, with counters beside them. The counters are also described by a table of
 * member pointers, so that summing needs no field names. Initialize puts all of it back to idle,
 * apart from vc_id, and has to run after open streams are closed.
 */
#include "channel/channel.h"

#include <algorithm>
#include <cstring>
#include <iterator>

cp_pdu vcid[VCID_COUNT];
uint8_t vc_id;
channel_stats vc_stats[VCID_COUNT + 1];
link_state vc_link[VCID_COUNT];

namespace lrit {

// Rows reach their counter through the member pointer, so their order need not follow the
// struct's.
const channel_counter CHANNEL_COUNTERS[19] = {
    {"frames", &channel_stats::frames, "Frames of the virtual channel."},
    {"frames_lost", &channel_stats::frames_lost, "Frames missing by the VCDU counter."},
    {"frames_duplicate", &channel_stats::frames_duplicate, "Frames repeating the VCDU counter."},
    {"packets", &channel_stats::packets, "Source packets handed on."},
    {"crc_failures", &channel_stats::crc_failures, "Packets whose data field failed its CRC."},
    {"packets_lost", &channel_stats::packets_lost, "Packets missing by their sequence count."},
    {"cut_short", &channel_stats::cut_short, "Packets cut short before their data was whole."},
    {"dropped", &channel_stats::dropped, "Packets discarded before their header was whole."},
    {"packets_failed", &channel_stats::packets_failed, "Rice packets that failed to decompress."},
    {"files_completed", &channel_stats::files_completed, "Files completed."},
    {"files_clean", &channel_stats::files_clean, "Completed files that nothing damaged, still under their names."},
    {"files_damaged", &channel_stats::files_damaged, "Completed files with damage, still under their names."},
    {"files_unfinished", &channel_stats::files_unfinished,
     "Files closed before their last segment, damaged or not."},
    {"files_failed", &channel_stats::files_failed, "Files that could not be written or put under their names."},
    {"files_replaced", &channel_stats::files_replaced,
     "Completed files replaced by a later one of the same name."},
    {"files_lost", &channel_stats::files_lost, "Files of which nothing could be written."},
    {"files_decrypted", &channel_stats::files_decrypted,
     "Encrypted files decrypted with a key given."},
    {"files_no_key", &channel_stats::files_no_key,
     "Encrypted files kept as received: no key for their index."},
    {"files_wrong_key", &channel_stats::files_wrong_key,
     "Encrypted files kept as received: the key did not decrypt them."},
};
// Compares sizes only: 19 rows of 8 bytes make 152, so a new uint64_t field without a row stops
// the build.
static_assert(sizeof(channel_stats) == sizeof(CHANNEL_COUNTERS) / sizeof(CHANNEL_COUNTERS[0]) *
                                           sizeof(uint64_t),
              "every counter of channel_stats is in CHANNEL_COUNTERS");

// A `count` of 0 gives all zeros; VCID_COUNT + 1 takes in the fill channel's entry too.
channel_stats SumStats(const channel_stats* channels, int count) {
  channel_stats sum{};
  for (int i = 0; i < count; ++i)
    for (const channel_counter& c : CHANNEL_COUNTERS) sum.*c.field += channels[i].*c.field;
  return sum;
}

}  // namespace lrit

void Initialize() {
  for (cp_pdu& r : vcid) {
    // With no header bytes collected the record holds no packet, so the stale buffer and decoded
    // header fields can stay.
    r.hdr_index = 0;
    r.data_index = 0;
    // The empty name alone marks the record as having no file; the `file` pointer keeps its old
    // value.
    r.filename[0] = '\0';
    r.compression = 0;
    r.file_damage = 0;
    r.packet_damage = 0;
  }
  std::memset(vc_stats, 0, sizeof vc_stats);
  for (link_state& l : vc_link) {
    // Makes the old vcdu_counter meaningless, so it is not reset.
    l.vcdu_seen = false;
    // Zero would be a real count; sequence counts have 14 bits, at most 16383, so 0xFFFF cannot be
    // one.
    std::fill(std::begin(l.sequence_count), std::end(l.sequence_count), NO_SEQUENCE_COUNT);
  }
}
