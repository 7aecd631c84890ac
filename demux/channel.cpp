/*
 * Defines the channel table and counters and resets them; `buffer` keeps its old bytes, since
 * zeroed indexes mark it empty.
 */
#include "demux/channel.h"

#include <cstring>

cp_pdu vcid[VCID_COUNT];
channel_stats vc_stats[VCID_COUNT + 1];

void Initialize() {
  for (cp_pdu& r : vcid) {
    r.hdr_index = 0;
    r.data_index = 0;
    r.filename[0] = '\0';
    r.compression = 0;
    r.file_damage = 0;
    r.text[0] = '\0';
    r.disk_name[0] = '\0';
    r.temp_name[0] = '\0';
  }
  std::memset(vc_stats, 0, sizeof vc_stats);
}
