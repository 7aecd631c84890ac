// libFuzzer target: arbitrary bytes, taken as back-to-back 1024-byte units, through the
// per-frame function into a scratch directory; the files left open are closed at the
// end of each input. Whatever the input, nothing may be created outside the output
// directory: it lies at the bottom of a sandbox of nested directories, and after every
// input each level must still hold nothing but the next one, and the working directory
// (where libFuzzer reads its corpus, so it is not changed) must hold what it held.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "demux/channel.h"
#include "demux/frame.h"
#include "files/files.h"

namespace fs = std::filesystem;

namespace {

fs::path sandbox;  // the output directory is sandbox/a/b/out
fs::path out_dir;
std::set<fs::path> working_dir_entries;

std::set<fs::path> Entries(const fs::path& dir) {
  std::set<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

void Cleanup() { fs::remove_all(sandbox); }

[[noreturn]] void Escape(const fs::path& where) {
  std::fprintf(stderr, "fuzz-frames: output escaped its directory: %s\n", where.c_str());
  std::abort();
}

// Each level holds only the directory below it; the output directory only files.
void CheckSandbox() {
  const fs::path levels[] = {sandbox, sandbox / "a", sandbox / "a" / "b", out_dir};
  for (size_t i = 0; i + 1 < std::size(levels); ++i) {
    for (const auto& e : fs::directory_iterator(levels[i])) {
      if (e.path() != levels[i + 1]) Escape(e.path());
    }
  }
  for (const auto& e : fs::directory_iterator(out_dir)) {
    if (!e.is_regular_file() || e.is_symlink()) Escape(e.path());
  }
  if (Entries(fs::current_path()) != working_dir_entries) Escape(fs::current_path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "fuzz-frames-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  sandbox = tmpl;
  out_dir = sandbox / "a" / "b" / "out";
  fs::create_directories(out_dir);
  working_dir_entries = Entries(fs::current_path());
  std::atexit(Cleanup);
  output_directory = out_dir.string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input starts from a zero table, as the program does: old buffer contents
  // would make a crash depend on the inputs run before it.
  std::memset(vcid, 0, sizeof vcid);
  Initialize();
  for (size_t off = 0; off + FRAME_SIZE <= size; off += FRAME_SIZE) {
    std::memcpy(&frame, data + off, FRAME_SIZE);
    Process_Frame();
  }
  Close_All_Files();
  CheckSandbox();
  for (const auto& e : fs::directory_iterator(out_dir)) fs::remove(e.path());
  return 0;
}
