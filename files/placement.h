// Where file output's files lie: each is written under a hidden temporary name of its own
// in the output folder and moved to its final name when it ends. Placement keeps what that
// needs across files: the folder, the inputs that must never be replaced, the names
// completed in this run and the streams' buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace lrit {

class Placement {
 public:
  // How many completed paths are remembered to tell a replacement: a station captures for
  // months, and the paths of all its files would grow without end; 4096 paths of a hundred
  // bytes or so stay under a megabyte. A file completed again after this many other paths
  // completed is not known as a replacement: the one before it stays counted as clean or
  // damaged although it is gone, and the replaced count misses it.
  static constexpr size_t kRememberedPaths = 4096;

  // Takes the output folder over: temporaries left there by runs that have ended are
  // removed (RemoveOrphanedTemporaries). With `sync`, every file's bytes are on the
  // device before it takes its name, and the name is after.
  //
  // It remembers the last `remembered` paths completed, to count replacements.
  explicit Placement(std::string directory, bool sync = false,
                     size_t remembered = kRememberedPaths);
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  const std::string& directory() const { return directory_; }
  // Where a file named `name` lies in the output folder.
  std::string PathOf(const std::string& name) const;

  // A file that must never be replaced, by identity (device and inode): a recording being
  // read. A file whose name leads to it is refused and kept under a name of its own.
  void Protect(uint64_t device, uint64_t inode) { protected_.insert({device, inode}); }
  bool Protected(uint64_t device, uint64_t inode) const {
    return protected_.count({device, inode}) > 0;
  }

  struct created {
    FILE* stream;
    std::string temp_name;
  };
  // Creates the file under a temporary name of its own in the output folder
  // (CreateTemporary): a new file that no link or other file can stand in for, with a
  // leading dot that no name from the downlink keeps, so that it never meets a finished
  // file's name, and the process id that tells a later run whether its writer is gone.
  // The stream has a buffer of ours.
  Result<created> CreateTemp(const std::string& disk_name);

  // Closes a stream made by CreateTemp, flushed first (and written to the device, with
  // `sync`); its buffer is kept for the next.
  // Fails when the last bytes could not be written (what was written may still be put
  // in place), or when the file lost its name meanwhile (the output folder removed:
  // `removed`, nothing left to put in place).
  struct closed {
    Status status;
    bool removed = false;
  };
  closed Close(FILE* stream);

  // A completed file that took a name another file completed earlier in the run had.
  struct replaced {
    int vc;
    bool damaged;
  };
  struct placed {
    bool ok = true;              // under its final name (or kept aside, see notice)
    std::string why;             // !ok: why not, and the name it is kept under
    std::string notice;          // ok, but kept aside: where and why
    std::optional<replaced> earlier;
  };
  // Puts an ended file under its name. A complete file replaces a regular file or a link
  // there (the link itself, never its target); an unfinished one takes the name only when
  // it is free, so that a whole file is never replaced by part of one. A failed file is
  // never put here (KeepFailed).
  placed Place(int vc, const std::string& disk_name, const std::string& temp_name,
               bool complete, bool damaged);

  // Moves a closed temporary file that must not take its name (a failed file, or one
  // whose name is refused) to "NAME.part" when that is free, and returns the name it is
  // kept under: "NAME.part", or its temporary name when that was not free.
  std::string KeepVisible(const std::string& disk_name, const std::string& temp_name);

  // A failed file: kept as KeepVisible keeps it, and the name returned; or removed when
  // none of its bytes reached the disk (nullopt), so that a full disk is not strewn with
  // empty files.
  std::optional<std::string> KeepFailed(const std::string& disk_name,
                                        const std::string& temp_name);

 private:
  // With sync_: makes the names in the folder durable after a file took one.
  void SyncNames() const;
  // Keeps `path` as the latest completed, telling in `result` the file it replaced.
  void Remember(const std::string& path, replaced now, placed& result);

  const std::string directory_;
  const bool sync_;
  std::set<std::pair<uint64_t, uint64_t>> protected_;
  // Files completed in this run by whole path, to count a file that replaces another and
  // to take the one replaced out of the clean or damaged count: those count files on disk.
  // The last `remembered_` completed, oldest first in completed_order_.
  struct completion {
    replaced last;
    std::list<std::string>::iterator order;  // in completed_order_
  };
  const size_t remembered_;
  std::map<std::string, completion> completed_;
  std::list<std::string> completed_order_;
  // Stream buffers: those of the open streams, and those kept for the next ones.
  std::map<FILE*, std::unique_ptr<char[]>> buffers_in_use_;
  std::vector<std::unique_ptr<char[]>> spare_buffers_;
};

}  // namespace lrit
