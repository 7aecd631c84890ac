// Every file the programs write is made under a hidden temporary name of its own in the
// folder it goes to, and moved to its name once whole: a reader never sees part of it
// under its name, and nothing already at a name is written through.
//
// A temporary's name is ".NAME.lrit-PID-XXXXXX": NAME the name it will take (cut to 200
// bytes), PID the process writing it, XXXXXX random. The leading dot keeps it apart from
// every finished name (no name from the downlink keeps one), and the process id tells,
// after a crash, a temporary whose writer has gone from one still being written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/disk.h"
#include "common/status.h"

namespace lrit {

struct temporary {
  FILE* stream;
  std::string name;  // in its folder
};

// Creates a new temporary file in `directory` (empty: the working directory) for a file
// that will be called `name`: a new file, never one that was there nor a link's target.
// With `enrolment`, a stop signal removes it (disk::RemoveEnrolledOnStopSignals).
Result<temporary> CreateTemporary(const std::string& directory, const std::string& name,
                                  disk::Enrolment* enrolment = nullptr);

// The process that made the temporary `name`; nothing when `name` is not a temporary's.
std::optional<uint64_t> TemporaryOwner(std::string_view name);

// Removes from `directory` the temporaries that no running process writes any more: what
// a run that was killed left. Only regular files under a temporary's name are removed;
// those of this process and of processes that run (or that cannot be told) stay. Returns
// the names removed.
std::vector<std::string> RemoveOrphanedTemporaries(const std::string& directory);

// Whether a finished file may take the name `path`: a regular file there is replaced, as
// is a link (the link itself) that leads to one or nowhere. A directory, FIFO, socket or
// device is never replaced nor written through, and neither is a link to one (such as
// /dev/stdout): the user meant the thing it leads to, which a file cannot replace.
Status MayTake(const std::string& path);

// A file written whole, as one piece: created under a temporary name beside `path` and
// moved to it by Finish. Until then (and when anything fails) nothing is at `path` that
// was not there before, and the destructor removes the temporary.
//
//   WholeFile f;
//   if (Status s = f.Create("out/x.png"); !s.ok()) ...
//   std::fwrite(..., f.stream());
//   if (Status s = f.Finish(false); !s.ok()) ...
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile() { Discard(); }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Creates the temporary, after checking that the file may take `path` (MayTake). With
  // `removed_on_signal`, a stop signal removes it (disk::RemoveEnrolledOnStopSignals).
  Status Create(const std::string& path, bool removed_on_signal = true);
  // Open from Create until Finish or Discard.
  FILE* stream() const { return stream_; }
  // Closes the file and moves it to its name. With `sync`, its bytes are on the device
  // before it takes the name, and the name is after. Fails, removing the temporary, when
  // the file could not be written whole or may not take the name.
  Status Finish(bool sync);
  // Finish in two steps, for files that take their names together (a product's pictures
  // and sidecar): Close writes the file out and closes it, still under its temporary name
  // (removed, failing, when it could not be written whole); Place then moves it to its
  // name. A file closed and never placed is removed by Discard and the destructor.
  Status Close(bool sync);
  Status Place();
  // Closes and removes the temporary, when there is one.
  void Discard();

 private:
  std::string path_;
  std::string directory_;
  std::string temp_;  // its path
  FILE* stream_ = nullptr;
  bool sync_ = false;  // Close was asked to sync: Place syncs the folder
  disk::Enrolment enrolment_;
};

}  // namespace lrit
