// The few file-system and process steps that writing files safely needs beyond standard
// streams, one variant per platform: creating a file that did not exist without following
// links, telling what sits at a name, moving a finished file to its name, making it
// durable, and telling whether the process that made a temporary file still runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace lrit::disk {

enum class Occupant {
  none,     // nothing at the name
  file,     // a regular file: may be replaced
  link,     // a symbolic link (or other reparse point): the link itself may be replaced
  other,    // a directory, FIFO, device or socket: never written to nor replaced
  unknown,  // could not be looked at
};

struct Look {
  Occupant kind;
  uint64_t device;  // regular files only, where the platform gives them (else 0)
  uint64_t inode;
  const char* what;  // other: "a directory", "a FIFO", "a device" or "a socket"; else null
};

// What is at `path`, without following a link there.
Look LookAt(const std::string& path);

// What a link at `path` leads to (following every link on the way): none when it leads
// nowhere. For anything else, what LookAt says.
Look LookThrough(const std::string& path);

// A temporary file's name enrolled to be removed should a stop signal end the program
// (RemoveEnrolledOnStopSignals); taken off the list when forgotten or destroyed.
class Enrolment {
 public:
  Enrolment() = default;
  ~Enrolment() { Forget(); }
  Enrolment(const Enrolment&) = delete;
  Enrolment& operator=(const Enrolment&) = delete;

  void Forget();

 private:
  friend FILE* CreateNew(const std::string& path, int& error, Enrolment* enrolment);
  std::optional<int> slot_;
};

// Creates `path` as a new, empty file for binary writing: fails with an error code
// (already-exists included) rather than open anything that is there, and never follows
// a link. Returns the stream, or nullptr with `error` set. With `enrolment`, the name is
// enrolled in the same step, no stop signal coming between the file's creation and its
// enrolment (when the list is full, the file is made and not enrolled).
FILE* CreateNew(const std::string& path, int& error, Enrolment* enrolment = nullptr);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the enrolled files, then end the
// program as they would have. For programs that have no orderly stop of their own; where
// there are no such signals, nothing.
void RemoveEnrolledOnStopSignals();

// What ReadRegularFile found.
enum class Read {
  ok,          // `bytes` hold the file
  cannot_open, // `error` says why
  not_a_file,  // `what` says what is there ("a FIFO", "a device", "a directory", ...)
  too_large,   // more than the limit
  failed,      // a read failed; `error` says why
};
struct ReadOutcome {
  Read result;
  int error;         // cannot_open, failed
  const char* what;  // not_a_file
};

// Reads the regular file at `path` (a link followed) whole into `bytes` when it holds at
// most `limit` bytes. Anything else there is refused at once, before a byte is read: a
// FIFO is opened without waiting for a writer and looked at first, so that a name for a
// FIFO or a device never holds the program up. `bytes` are reserved to limit + 1 before
// the read, so that nothing read is copied into memory given back unwiped (key files).
ReadOutcome ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes);

// Moves `from` to `to`, replacing a regular file or the link itself there in one step.
bool Replace(const std::string& from, const std::string& to, int& error);

// Moves `from` to `to` only when nothing is at `to`.
bool MoveIfFree(const std::string& from, const std::string& to, int& error);

// Removes a file by name (a link itself, never its target); errors are ignored.
void Remove(const std::string& path);

// Whether the open file `f` has lost its last name (its directory was removed).
bool Unlinked(FILE* f);

// Writes what `f` holds to the device (its stream buffer first), so that a power cut
// after this leaves it whole.
bool Sync(FILE* f, int& error);

// Makes the names in `directory` (empty: the working directory) durable, after a file
// was moved to its name there. Nothing where the platform does that on the move itself.
bool SyncDirectory(const std::string& directory, int& error);

// Text for an error code of these functions.
std::string ErrorText(int error);

// The "already exists" error of CreateNew and MoveIfFree.
bool IsExists(int error);

// Unpredictable bits for temporary names.
uint32_t RandomBits();

// This process's id.
uint64_t ProcessId();

// Whether process `pid` is known to have ended: false while it runs, and whenever that
// cannot be told.
bool ProcessEnded(uint64_t pid);

}  // namespace lrit::disk
