#include "channel/channel.h"

#include <algorithm>
#include <cstring>
#include <iterator>

cp_pdu vcid[VCID_COUNT];
uint8_t vc_id;
channel_stats vc_stats[VCID_COUNT + 1];
link_state vc_link[VCID_COUNT];

void Initialize() {
  for (cp_pdu& r : vcid) {
    r.hdr_index = 0;
    r.data_index = 0;
    r.filename[0] = '\0';
    r.compression = 0;
    r.file_damage = 0;
    r.packet_damage = 0;
  }
  std::memset(vc_stats, 0, sizeof vc_stats);
  for (link_state& l : vc_link) {
    l.vcdu_seen = false;
    std::fill(std::begin(l.sequence_count), std::end(l.sequence_count), NO_SEQUENCE_COUNT);
  }
}
