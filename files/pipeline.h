// Rice packets decompressed on worker threads while the frame walk goes on. Only the
// decoding leaves the calling thread: every file operation stays on it, and a channel's
// packets come back in the order they were handed in, so the bytes on disk are those of a
// run without workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demux/channel.h"
#include "rice/RiceDecompression.h"

namespace pipeline {

// One compressed packet body and what decoding it gave. The fields up to `capacity` are
// set by the caller before Submit and read by a worker; the results are the worker's
// until `done` is set, then the caller's again.
constexpr int32_t kCopiedOutput = 32 * 1024;

struct RiceJob {
  int vc = 0;
  uint64_t run = 0;       // channel_table_run it was handed in during
  uint64_t received = 0;  // the file's bytes received when it was handed in
  int32_t flags = 0, bits_per_pixel = 0, pixels_per_block = 0, columns = 0, lines_per_packet = 0;
  int32_t length = 0;
  int32_t capacity = 0;  // output room its decompressor takes: what the bound counts
  uint8_t input[CP_PDU_DATA_ROOM];

  // Results: the decompressor's output, whether the packet decoded, and the text of an
  // exception that left the set-up (an allocation failure) when there is one. The output
  // of an ordinary packet is copied out, so that its decompressor is built and destroyed
  // on the worker that used it and its memory stays with that worker's allocator; a
  // packet of more than kCopiedOutput bytes keeps its decompressor instead of taking
  // twice its size.
  std::vector<uint8_t> output;
  std::unique_ptr<CRiceDecompression> rice;
  bool decoded = false;
  bool failed_setup = false;
  std::string error;

  const uint8_t* Output() const { return rice ? rice->Ptr() : output.data(); }
  int32_t OutputSize() const {
    return rice ? rice->Size() : static_cast<int32_t>(output.size());
  }

  uint64_t seq = 0;  // order of hand-in, over all channels
  std::atomic<bool> done{false};
};

// Threads that decode: 0 or 1 means none besides the caller (packets are decoded where
// they are written); n > 1 starts n - 1 workers, and the caller decodes too while it
// waits. Changing it first finishes every job handed in.
void SetThreads(int n);
int Threads();

// A job to fill; recycled from those already written.
std::unique_ptr<RiceJob> NewJob();

// Hands the job in behind the channel's earlier ones. When the jobs in flight would pass
// their bound, the oldest are finished first through `apply`.
void Submit(std::unique_ptr<RiceJob> job, void (*apply)(RiceJob&));

// Applies, in order, the channel's jobs that are done, stopping at the first that is not;
// or all of them (waiting) when `all`.
void Apply(int vc, bool all, void (*apply)(RiceJob&));

// Whether the channel has jobs not yet applied.
bool Pending(int vc);

}  // namespace pipeline
