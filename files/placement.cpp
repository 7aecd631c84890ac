#include "files/placement.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/disk.h"
#include "common/names.h"
#include "common/temporary.h"

namespace lrit {
namespace {

// stdio's own buffer is one disk block, so every image line would cost a system call or
// two, and a system call costs more than copying the line. The buffer has to be ours:
// given none, setvbuf keeps its default size whatever size it is asked for.
constexpr size_t kStreamBufferSize = 128 * 1024;

std::string WithErrno(const std::string& what, int err) {
  return what + ": " + disk::ErrorText(err);
}

std::string Describe(const disk::Look& at) {
  return at.kind == disk::Occupant::other ? std::string(at.what) + " is at that name"
                                          : "what is at that name cannot be looked at";
}

}  // namespace

std::string Placement::PathOf(const std::string& name) const {
  return InDirectory(directory_, name);
}

Placement::Placement(std::string directory, bool sync, size_t remembered)
    : directory_(std::move(directory)), sync_(sync), remembered_(std::max<size_t>(remembered, 1)) {
  (void)RemoveOrphanedTemporaries(directory_);
}

Result<Placement::created> Placement::CreateTemp(const std::string& disk_name) {
  Result<temporary> made = CreateTemporary(directory_, disk_name);
  if (!made.ok()) return Status::Failed(made.why());
  FILE* f = made.value().stream;
  std::unique_ptr<char[]> buffer;
  if (spare_buffers_.empty()) {
    buffer = std::make_unique_for_overwrite<char[]>(kStreamBufferSize);
  } else {
    buffer = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  std::setvbuf(f, buffer.get(), _IOFBF, kStreamBufferSize);
  buffers_in_use_[f] = std::move(buffer);
  return created{f, std::move(made.value().name)};
}

Placement::closed Placement::Close(FILE* f) {
  // Flushed first, so that the last bytes have met the disk before the name is checked;
  // with sync_, on the device too, before the file can take its name.
  bool flushed = std::fflush(f) == 0;
  int flush_error = errno;
  if (flushed && sync_) flushed = disk::Sync(f, flush_error);
  const bool unlinked = flushed && disk::Unlinked(f);
  std::unique_ptr<char[]> buffer;
  if (auto at = buffers_in_use_.find(f); at != buffers_in_use_.end()) {
    buffer = std::move(at->second);
    buffers_in_use_.erase(at);
  }
  const bool fclosed = std::fclose(f) == 0;
  const int close_error = errno;
  if (buffer != nullptr) spare_buffers_.push_back(std::move(buffer));
  if (!flushed || !fclosed) {
    return {Status::Failed(WithErrno("close failed", flushed ? close_error : flush_error))};
  }
  if (unlinked) {
    return {Status::Failed("removed while it was written (output directory deleted?)"), true};
  }
  return {};
}

std::string Placement::KeepVisible(const std::string& disk_name, const std::string& temp_name) {
  int err = 0;
  const std::string part = disk_name + ".part";
  if (disk::MoveIfFree(PathOf(temp_name), PathOf(part), err)) return part;
  return temp_name;
}

std::optional<std::string> Placement::KeepFailed(const std::string& disk_name,
                                                 const std::string& temp_name) {
  std::error_code error;
  if (std::filesystem::file_size(PathOf(temp_name), error) == 0 && !error) {
    disk::Remove(PathOf(temp_name));
    return std::nullopt;
  }
  return KeepVisible(disk_name, temp_name);
}

Placement::placed Placement::Place(int vc, const std::string& disk_name,
                                   const std::string& temp_name, bool complete, bool damaged) {
  const std::string temp = PathOf(temp_name);
  const std::string final_path = PathOf(disk_name);
  const disk::Look at = disk::LookAt(final_path);
  placed result;
  auto fail = [&](const std::string& why) {
    result.ok = false;
    result.why = why + "; kept as '" + KeepVisible(disk_name, temp_name) + "'";
    return result;
  };
  if (at.kind == disk::Occupant::file && protected_.count({at.device, at.inode}) != 0) {
    return fail("cannot create file: it would replace a recording being read");
  }
  if (at.kind == disk::Occupant::other || at.kind == disk::Occupant::unknown) {
    return fail("cannot create file: " + Describe(at));
  }
  int err = 0;
  if (complete) {
    if (!disk::Replace(temp, final_path, err)) {
      return fail(WithErrno("cannot put the file under its name", err));
    }
    SyncNames();
    Remember(final_path, replaced{vc, damaged}, result);
    return result;
  }
  if (disk::MoveIfFree(temp, final_path, err)) {
    SyncNames();
    return result;
  }
  if (!disk::IsExists(err)) return fail(WithErrno("cannot put the file under its name", err));
  result.notice = "left unfinished as '" + KeepVisible(disk_name, temp_name) +
                  "': a file of that name exists";
  return result;
}

void Placement::Remember(const std::string& path, replaced now, placed& result) {
  auto [at, fresh] = completed_.try_emplace(path, completion{now, {}});
  if (!fresh) {
    result.earlier = at->second.last;
    at->second.last = now;
    completed_order_.splice(completed_order_.end(), completed_order_, at->second.order);
    return;
  }
  at->second.order = completed_order_.insert(completed_order_.end(), path);
  if (completed_.size() > remembered_) {
    completed_.erase(completed_order_.front());
    completed_order_.pop_front();
  }
}

void Placement::SyncNames() const {
  if (!sync_) return;
  // The file is whole under its name either way; only whether the name outlives a power
  // cut is in doubt, and a failing device shows in the next file's writes.
  int err = 0;
  (void)disk::SyncDirectory(directory_, err);
}

}  // namespace lrit
