/*
 * Implements the file and process steps of lrit::disk with Win32 calls. Failures are reported as
 * Win32 error codes rather than errno values, and ErrorText and IsExists read them as such, so a
 * code put into `error` here must be of that kind. A finished file goes through CreateNew, Sync
 * and then Replace or MoveIfFree; the stream has to be closed before the move, since it is opened
 * without sharing deletion or renaming. Device and inode numbers stay 0 in what LookAt and
 * LookThrough return.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <random>

#include "common/disk.h"

namespace lrit::disk {

Look LookAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return {e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Occupant::none
                                                                    : Occupant::unknown,
            0, 0, nullptr};
  }
  // Tested before the directory bit because a junction or directory link carries both attributes
  // and has to count as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {Occupant::link, 0, 0, nullptr};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {Occupant::other, 0, 0, "a directory"};
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return {Occupant::other, 0, 0, "a device"};
  return {Occupant::file, 0, 0, nullptr};
}

// Windows resolves a reparse point when its attributes are asked for through a handle.
Look LookThrough(const std::string& path) {
  const Look at = LookAt(path);
  if (at.kind != Occupant::link) return at;
  // Access 0 asks for attributes only, so a file the user may not read can still be looked at.
  // Backup semantics are needed to open a directory, and without FILE_FLAG_OPEN_REPARSE_POINT the
  // open goes on to the link's target.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return {e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Occupant::none
                                                                    : Occupant::unknown,
            0, 0, nullptr};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return {Occupant::unknown, 0, 0, nullptr};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {Occupant::other, 0, 0, "a directory"};
  }
  return {Occupant::file, 0, 0, nullptr};
}

// Stop signals end a Windows program without a handler of ours: nothing is enrolled.
void Enrolment::Forget() { slot_.reset(); }

void RemoveEnrolledOnStopSignals() {}

FILE* CreateNew(const std::string& path, int& error, Enrolment*) {
  // CREATE_NEW fails on any existing name, a link included, and so never follows one.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    // The C runtime reports this failure through errno, not GetLastError, so a fixed Win32 code
    // stands in for it.
    error = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
    CloseHandle(h);
    DeleteFileA(path.c_str());
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    error = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
    // The descriptor has owned the handle since _open_osfhandle, so _close ends both and
    // CloseHandle must not follow. Closing comes before the deletion, which the handle's share
    // mode would otherwise refuse.
    _close(fd);
    DeleteFileA(path.c_str());
  }
  return f;
}

bool Replace(const std::string& from, const std::string& to, int& error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  error = static_cast<int>(GetLastError());
  return false;
}

bool MoveIfFree(const std::string& from, const std::string& to, int& error) {
  // Without MOVEFILE_REPLACE_EXISTING the move itself fails on a taken name, with a code IsExists
  // knows, so no separate look is needed that another writer could slip past.
  if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0) return true;
  error = static_cast<int>(GetLastError());
  return false;
}

void Remove(const std::string& path) { DeleteFileA(path.c_str()); }

// Windows does not let a directory with open files go.
bool Unlinked(FILE*) { return false; }

bool Sync(FILE* f, int& error) {
  if (std::fflush(f) != 0) {
    error = static_cast<int>(ERROR_WRITE_FAULT);
    return false;
  }
  // FlushFileBuffers sees only what has reached the system, hence the fflush first. The handle
  // still belongs to the stream and is not closed here.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (FlushFileBuffers(h) != 0) return true;
  error = static_cast<int>(GetLastError());
  return false;
}

// NTFS journals the move of a file to its name with the move itself.
bool SyncDirectory(const std::string&, int&) { return true; }

// No identity that the input check could use; recordings are not read on Windows.

ReadOutcome ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {Read::cannot_open, static_cast<int>(GetLastError()), nullptr};
  // A pipe or a console is no file; nothing is read from it.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {Read::not_a_file, 0, "a device"};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return {Read::not_a_file, 0, "a directory"};
  }
  bytes.reserve(limit + 1);
  // One byte more than allowed tells a full file from one too large: with limit 10 the buffer
  // holds 11, and a file of 11 or more bytes ends the loop with have = 11.
  bytes.resize(limit + 1);
  size_t have = 0;
  while (have < bytes.size()) {
    DWORD n = 0;
    // At most 1 MiB per call, which keeps the size_t count within a DWORD.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - have, 1 << 20));
    if (ReadFile(h, bytes.data() + have, want, &n, nullptr) == 0) {
      const int e = static_cast<int>(GetLastError());
      CloseHandle(h);
      std::fill(bytes.begin(), bytes.end(), 0);
      bytes.clear();
      return {Read::failed, e, nullptr};
    }
    // A successful read of 0 bytes is the end of the file.
    if (n == 0) break;
    have += n;
  }
  CloseHandle(h);
  if (have > limit) {
    // clear() alone would leave the bytes readable in the vector's memory, so they are overwritten
    // first.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    return {Read::too_large, 0, nullptr};
  }
  bytes.resize(have);
  return {Read::ok, 0, nullptr};
}

std::string ErrorText(int error) {
  char text[256] = {};
  // System messages may hold placeholders such as %1; with no arguments to fill them, they must be
  // left as they are. On failure n is 0 and the number is reported instead, as in "Windows error
  // 5".
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s.empty() ? "Windows error " + std::to_string(error) : s;
}

bool IsExists(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

uint32_t RandomBits() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

uint64_t ProcessId() { return GetCurrentProcessId(); }

bool ProcessEnded(uint64_t pid) {
  // A larger value would be truncated by the cast to DWORD and name another process: 0x100000004
  // would become 4.
  if (pid == 0 || pid > 0xFFFFFFFFu) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  // A process object can outlive its process while handles to it are open, so opening it proves
  // nothing. It is signalled once the process has ended, and the timeout of 0 asks without
  // waiting.
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

}  // namespace lrit::disk
