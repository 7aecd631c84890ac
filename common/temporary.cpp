#include "common/temporary.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/names.h"

namespace lrit {

namespace {

// Room for the name in a temporary's name, which adds a dot, ".lrit-", a process id of
// up to 20 digits and "-XXXXXX": 234 bytes at most, within the 255 of a file name.
constexpr size_t kTempNameChars = 200;
constexpr std::string_view kMarker = ".lrit-";
constexpr size_t kRandomChars = 6;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// Random names tried before giving up: each is taken only by a file made in between.
constexpr int kAttempts = 100;

std::string Stem(const std::string& name) {
  std::string stem = name;
  if (stem.size() > kTempNameChars) {
    size_t keep = kTempNameChars;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return stem;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The folder of `path` (empty: the working directory) and its last part.
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::filesystem::path p(path);
  return {p.parent_path().string(), p.filename().string()};
}

}  // namespace

Result<temporary> CreateTemporary(const std::string& directory, const std::string& name,
                                  disk::Enrolment* enrolment) {
  std::string prefix = ".";
  prefix += Stem(name);
  prefix += kMarker;
  prefix += std::to_string(disk::ProcessId());
  prefix += '-';
  int err = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = prefix;
    for (size_t i = 0; i < kRandomChars; ++i) temp += kLetters[disk::RandomBits() % 36];
    FILE* f = disk::CreateNew(InDirectory(directory, temp), err, enrolment);
    if (f != nullptr) return temporary{f, temp};
    if (!disk::IsExists(err)) break;
  }
  return Status::Failed("cannot create file: " + disk::ErrorText(err));
}

std::optional<uint64_t> TemporaryOwner(std::string_view name) {
  // "." NAME ".lrit-" PID "-" XXXXXX, NAME not empty.
  if (name.size() < 1 + 1 + kMarker.size() + 1 + 1 + kRandomChars || name[0] != '.') {
    return std::nullopt;
  }
  const std::string_view random = name.substr(name.size() - kRandomChars);
  for (char c : random)
    if (!IsLetter(c)) return std::nullopt;
  const std::string_view rest = name.substr(0, name.size() - kRandomChars);
  if (rest.back() != '-') return std::nullopt;
  const size_t marker = rest.rfind(kMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const std::string_view digits =
      rest.substr(marker + kMarker.size(), rest.size() - 1 - marker - kMarker.size());
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<uint64_t>(c - '0');
  }
  return pid;
}

std::vector<std::string> RemoveOrphanedTemporaries(const std::string& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  const uint64_t self = disk::ProcessId();
  std::error_code ec;
  const fs::path folder = directory.empty() ? fs::path(".") : fs::path(directory);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name;
    try {
      name = it->path().filename().string();
    } catch (const std::exception&) {
      continue;  // a name this platform's narrow strings cannot hold is not ours
    }
    const std::optional<uint64_t> owner = TemporaryOwner(name);
    if (!owner || *owner == self) continue;
    const std::string path = InDirectory(directory, name);
    if (disk::LookAt(path).kind != disk::Occupant::file || !disk::ProcessEnded(*owner)) continue;
    disk::Remove(path);
    removed.push_back(name);
  }
  return removed;
}

Status MayTake(const std::string& path) {
  const disk::Look at = disk::LookAt(path);
  switch (at.kind) {
    case disk::Occupant::none:
    case disk::Occupant::file:
      return {};
    case disk::Occupant::link: {
      const disk::Look target = disk::LookThrough(path);
      if (target.kind != disk::Occupant::other) return {};
      return Status::Failed(std::string("a link to ") + target.what +
                            " is at that name; only a regular file or a link to one is "
                            "replaced");
    }
    case disk::Occupant::other:
      return Status::Failed(std::string(at.what) +
                            " is at that name; only a regular file or a link to one is "
                            "replaced");
    case disk::Occupant::unknown:
      break;
  }
  return Status::Failed("what is at that name cannot be looked at");
}

Status WholeFile::Create(const std::string& path, bool removed_on_signal) {
  Discard();
  auto [directory, name] = Split(path);
  if (name.empty() || name == "." || name == "..") return Status::Failed("not a file name");
  if (Status may = MayTake(path); !may.ok()) return may;
  Result<temporary> made =
      CreateTemporary(directory, name, removed_on_signal ? &enrolment_ : nullptr);
  if (!made.ok()) return Status::Failed(made.why());
  path_ = path;
  directory_ = std::move(directory);
  temp_ = InDirectory(directory_, made.value().name);
  stream_ = made.value().stream;
  return {};
}

Status WholeFile::Finish(bool sync) {
  if (Status closed = Close(sync); !closed.ok()) return closed;
  return Place();
}

Status WholeFile::Close(bool sync) {
  if (stream_ == nullptr) return Status::Failed("not created");
  int err = 0;
  // A write that failed before (and whose error its caller did not stop at) fails the
  // file even when what is left in the buffer goes out now.
  const bool failed_before = std::ferror(stream_) != 0;
  bool written = true;
  if (sync) {
    written = disk::Sync(stream_, err);
  } else if (std::fflush(stream_) != 0) {
    written = false;
    err = errno;
  }
  if (written && failed_before) {
    written = false;
    err = EIO;
  }
  const bool closed = std::fclose(stream_) == 0;
  if (written && !closed) err = errno;
  stream_ = nullptr;
  if (!written || !closed) {
    Discard();
    return Status::Failed("cannot write: " + disk::ErrorText(err));
  }
  sync_ = sync;
  return {};
}

Status WholeFile::Place() {
  if (temp_.empty() || stream_ != nullptr) return Status::Failed("not closed");
  int err = 0;
  // Looked at again: the name may have been taken since Create.
  if (Status may = MayTake(path_); !may.ok()) {
    Discard();
    return may;
  }
  if (!disk::Replace(temp_, path_, err)) {
    Discard();
    return Status::Failed("cannot put the file under its name: " + disk::ErrorText(err));
  }
  enrolment_.Forget();
  temp_.clear();
  // The file is whole under its name either way; only whether the name would outlive a
  // power cut is in doubt, and a failing device shows in the next file's writes.
  if (sync_) (void)disk::SyncDirectory(directory_, err);
  return {};
}

void WholeFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    disk::Remove(temp_);
    temp_.clear();
  }
  enrolment_.Forget();
}

}  // namespace lrit
