// The few file-system steps file output needs beyond standard streams, one variant per
// platform: creating a file that did not exist without following links, telling what
// sits at a name, and moving a finished file to its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace disk {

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
};

// What is at `path`, without following a link there.
Look LookAt(const std::string& path);

// Creates `path` as a new, empty file for binary writing: fails with an error code
// (already-exists included) rather than open anything that is there, and never follows
// a link. Returns the stream, or nullptr with `error` set.
FILE* CreateNew(const std::string& path, int& error);

// Moves `from` to `to`, replacing a regular file or the link itself there in one step.
bool Replace(const std::string& from, const std::string& to, int& error);

// Moves `from` to `to` only when nothing is at `to`.
bool MoveIfFree(const std::string& from, const std::string& to, int& error);

// Removes a file by name; errors are ignored.
void Remove(const std::string& path);

// Whether the open file `f` has lost its last name (its directory was removed).
bool Unlinked(FILE* f);

// Identity (device, inode) of a file by name, following links; false when unknown.
bool IdentityOf(const std::string& path, uint64_t& device, uint64_t& inode);

// Text for an error code of these functions.
std::string ErrorText(int error);

// The "already exists" error of CreateNew and MoveIfFree.
bool IsExists(int error);

// Unpredictable bits for temporary names.
uint32_t RandomBits();

}  // namespace disk
