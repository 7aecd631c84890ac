#include "demux/channel.h"
// STUB: replaced by the real implementation.
cp_pdu vcid[VCID_COUNT];
channel_stats vc_stats[VCID_COUNT + 1];
void Initialize() {}
