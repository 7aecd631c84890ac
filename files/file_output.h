// File output: what becomes of the packets that the frame walk hands over. The program
// creates one FileOutput and owns it; the frame walk reaches it through Process_CP_PDU.
// It owns every channel's file in progress, where files lie (placement), how much a file
// may grow, the decode pool, and the consumers of finished-file events.
//
// Order. Each channel has one queue of actions in the order the frame walk made them:
// decoded batches to write, and ends of files whose packets were still being decoded. A
// file that ends with packets in flight ends behind them, and the channel goes on with its
// next file meanwhile. Files take their names in the order they ended on the frame walk,
// whatever channel they are on, so that the bytes under every name are those of a run
// without decode threads.
//
// Threads. Only Rice decoding (the decode pool) and the consumers leave the thread that
// calls Process_CP_PDU; every file operation, counter and event post stays on it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "common/status.h"
#include "files/decode_pool.h"
#include "files/decrypt.h"
#include "files/events.h"
#include "files/placement.h"
#include "keys/keys.h"

namespace lrit {

struct output_options {
  std::string directory;  // where files are written; empty: the working directory
  int threads = 1;        // Rice decoding threads: 1 decodes where packets are written
  // Decode workers and consumers block signals, so that a stop signal interrupts the
  // thread that reads the input.
  bool block_signals = true;
  // Every file's bytes reach the device before it takes its name, and its name after:
  // for live inputs, whose files exist nowhere else should the power fail.
  bool sync = false;
  // Keys for encrypted files (GK-2A): their data are decrypted as they are written
  // (files/decrypt.h).
  KeySet keys{};
};

class FileOutput {
 public:
  explicit FileOutput(output_options options);
  // Ends every file in progress as unfinished (Close_All_Files), delivers every event,
  // joins the decode workers and the consumers' threads.
  ~FileOutput();
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // The FileOutput that Process_CP_PDU and Close_All_Files work on: the one made last
  // that still lives, whatever order the others ended in; null when there is none.
  static FileOutput* Installed();

  int threads() const { return pool_.threads(); }

  // Events go to `consumer` from now on, on a thread of its own; at most `queue_limit`
  // wait for it, more are lost and counted (Losses).
  void AddConsumer(FileConsumer& consumer, std::string name, size_t queue_limit = 4096);
  std::vector<FileEvents::loss> Losses() const { return events_.Losses(); }

  // Inputs that are never replaced (see Placement::Protect).
  void Protect(uint64_t device, uint64_t inode) { placement_.Protect(device, inode); }
  bool Protected(uint64_t device, uint64_t inode) const {
    return placement_.Protected(device, inode);
  }

  // The packet held in `r` (channel `vc`), complete or cut short: Process_CP_PDU.
  void Packet(int vc, cp_pdu& r);

  // Ends the file of every channel that has one in progress as unfinished, after the
  // packets in flight are written: Close_All_Files.
  void CloseAll();

  // Writes every packet in flight (waiting for them) and ends the files that ended behind
  // them, so that files on disk and counters are complete: before they are read.
  void FinishPackets();
  // Writes what the decode pool has finished, without waiting for the rest, and ends the
  // files whose packets are then all written. For live inputs: after a file's last packet
  // a link may send nothing but fill frames for a long while.
  void WriteFinished();
  // FinishPackets, then waits until every consumer has taken every event.
  void Flush();

  // For tests: keeps decoded batches in flight until Release.
  void HoldDecoding() { pool_.Hold(); }
  void ReleaseDecoding() { pool_.Release(); }

 private:
  struct open_file;
  struct action;
  struct channel_files;

  void StartFile(int vc, cp_pdu& r);
  void EndFile(int vc, cp_pdu& r, bool complete, bool at_end);
  void CloseFile(std::unique_ptr<open_file> f);
  void PlaceInOrder(open_file* f);
  void Finalize(open_file& f);
  void FailFile(open_file& f, const std::string& why);
  std::string KeptAside(open_file& f, bool removed);
  void WithoutFile(int vc, const cp_pdu& r, bool last);
  void Notice(const open_file& f, const std::string& what);
  void StartDecryption(open_file& f, const key_header_place& key, int32_t compression);
  void Decrypted(open_file& f, StreamDecryption::outcome before);
  void FinishDecryption(open_file& f);
  void Write(open_file& f, const uint8_t* data, int32_t n);
  void Output(open_file& f, const uint8_t* data, uint64_t n);
  void WriteBody(int vc, cp_pdu& r, open_file& f);
  Status DecodedRefusal(open_file& f, uint64_t pending, int32_t size, bool decoded,
                        uint64_t received);
  Status BoundRefusal(const open_file& f, uint64_t pending, int32_t n) const;
  void Submit(int vc, open_file& f, const rice_params& params, int32_t capacity,
              const uint8_t* data, int32_t length);
  void ApplyBatch(open_file& f, rice_batch& b);
  bool ApplyFront(int vc, bool wait);
  void ApplyChannel(int vc, bool all);
  void ApplyOldest();
  void Settle(int vc);
  std::unique_ptr<rice_batch> SpareBatch();
  void Recycle(std::unique_ptr<rice_batch> b);

  KeySet keys_;
  std::vector<uint8_t> plain_;  // what decryption lets out of one write
  Placement placement_;
  DecodePool pool_;
  FileEvents events_;
  std::vector<channel_files> channels_;
  // Files that ended, by name, in the order they ended: each takes its name once those
  // before it have (PlaceInOrder).
  std::map<std::string, std::deque<open_file*>> name_order_;
  std::vector<std::unique_ptr<open_file>> closed_waiting_;  // closed, waiting for their turn
  std::vector<std::unique_ptr<rice_batch>> spare_batches_;
  int batches_in_flight_ = 0;
  uint64_t bytes_in_flight_ = 0;
  uint64_t next_seq_ = 0;
  bool applying_ = false;  // inside ApplyFront
};

}  // namespace lrit
