// Rice packets decompressed on worker threads while the frame walk goes on. Only the
// decoding leaves the calling thread: every file operation stays on it, and a channel's
// packets come back in the order they were handed in, so the bytes on disk are those of a
// run without workers.
//
// Packets travel in batches: consecutive packets of one channel's file are gathered and
// decoded one after the other into one block of memory, so that the hand-over between
// threads, and its locking, is paid once a batch rather than once a packet, and the
// decoded lines come back as one span that the file takes in one write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demux/channel.h"

namespace pipeline {

// The Rice parameters of a file, the same for all of its packets.
struct RiceParams {
  int32_t flags = 0, bits_per_pixel = 0, pixels_per_block = 0, columns = 0,
          lines_per_packet = 0;
  bool operator==(const RiceParams&) const = default;
};

// One packet of a batch. The packets' data fields lie back to back in the batch's input,
// and their outputs back to back in its output, each where the one before ends.
struct RicePacket {
  uint64_t received = 0;  // the file's bytes received when it was handed in
  int32_t length = 0;
  int32_t out_size = 0;
  bool decoded = false;
};

// A batch of one channel's packets and what decoding them gave. What the caller sets
// before the batch is published is read by a worker; the results are the worker's until
// `done` is set, then the caller's again.
struct RiceJob {
  int vc = 0;
  cp_pdu* record = nullptr;  // the record of the file the packets belong to; the caller's
  void* mark = nullptr;      // a mark (see Mark): no packets; the caller's
  uint64_t run = 0;   // channel_table_run it was handed in during
  RiceParams params;
  int32_t capacity = 0;  // output bytes per packet at most: what the memory bound counts
  std::vector<uint8_t> input;  // the packets' data fields back to back
  std::vector<RicePacket> packets;

  // Results. Each packet's decompressor works in 4 x capacity bytes from where the one
  // before it ended, so the outputs lie back to back from output[0]. A failure to set up
  // (no memory for the output) leaves `failed_at` at the packet it stopped at, with the
  // exception's text; it is packets.size() otherwise.
  std::unique_ptr<uint8_t[]> output;
  size_t output_room = 0;
  size_t failed_at = 0;
  std::string error;

  uint64_t seq = 0;  // order of hand-in, over all channels
  bool published = false;
  std::atomic<bool> done{false};
};

// Threads that decode: 0 or 1 means none besides the caller (packets are decoded where
// they are written); n > 1 starts n - 1 workers, and the caller decodes too while it
// waits. Changing it first finishes every batch handed in.
void SetThreads(int n);
int Threads();

// Hands a packet's data field in behind the channel's earlier packets, for the file whose
// record is `record`. When the packets in flight would pass their bound, the oldest
// batches are finished first through `apply`.
void Submit(int vc, cp_pdu* record, uint64_t run, const RiceParams& params, int32_t capacity,
            const uint8_t* data, int32_t length, uint64_t received, void (*apply)(RiceJob&));

// Puts a mark behind the channel's packets: `apply` meets it (a job with `mark` set and no
// packets) in the channel's order, once every batch before it has been applied.
void Mark(int vc, void* mark);

// The channel's packets in flight for the file of record `from` go to `to` instead.
void Retarget(int vc, const cp_pdu* from, cp_pdu* to);

// Whether the channel has packets in flight for the file of record `record`.
bool PendingFor(int vc, const cp_pdu* record);

// Applies, in order, the channel's batches that are done, stopping at the first that is
// not; or all of them (waiting) when `all`.
void Apply(int vc, bool all, void (*apply)(RiceJob&));

// Applies, channel by channel, the batches and marks that are done, without waiting.
void ApplyFinished(void (*apply)(RiceJob&));

// Whether the channel has packets or marks not yet applied.
bool Pending(int vc);

}  // namespace pipeline
