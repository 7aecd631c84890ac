// libFuzzer target: the station's request head reader (http/request.h) over any bytes a
// client may send, then what a route would do with a head it accepted: the Range reader
// on its Range field for files of a few sizes, and for a /products/ path the resolution
// inside a small scratch folder (files, a subfolder, a hidden name, links in and out).
// Stops the run when a result breaks what the station relies on: a head within the limits,
// a range inside its file, a resolved path inside the folder.
//   fuzz-http fuzz/http/corpus
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/served_files.h"

namespace {

std::string* root = nullptr;  // the scratch folder's real path
std::string* top = nullptr;   // what holds it, removed at exit

void RemoveFolder() { std::filesystem::remove_all(*top); }

void MakeFolder() {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/fuzz-http-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  top = new std::string(tmpl);
  std::atexit(RemoveFolder);
  const fs::path served = fs::path(*top) / "served";
  fs::create_directories(served / "sub");
  std::ofstream(fs::path(*top) / "outside.txt") << "outside";
  std::ofstream(served / "a.png") << "a";
  std::ofstream(served / "sub" / "b.txt") << "b";
  std::ofstream(served / ".hidden") << "h";
  fs::create_symlink("../outside.txt", served / "link_out");
  fs::create_symlink("..", served / "dir_out");
  fs::create_symlink("a.png", served / "link_in");
  root = new std::string(fs::canonical(served).string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input in a buffer of exactly its size: a read past it stops the run under ASan.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const lrit::head_limits limits;
  const lrit::head_result r = lrit::ParseRequestHead(bytes, limits);
  if (r.status != lrit::head_status::complete) return 0;
  const lrit::request_head& head = r.request;
  if (head.head_bytes == 0 || head.head_bytes > size || head.head_bytes > limits.max_bytes ||
      head.fields.size() > limits.max_fields)
    std::abort();
  // The head alone reads the same.
  const lrit::head_result again =
      lrit::ParseRequestHead(std::string_view(bytes).substr(0, head.head_bytes), limits);
  if (again.status != lrit::head_status::complete || again.request.path != head.path)
    std::abort();

  if (const std::string* range = head.Field("range")) {
    for (const uint64_t file_size : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, UINT64_MAX}) {
      const lrit::byte_range b = lrit::ParseRange(*range, file_size);
      if (b.kind == lrit::byte_range::part && (b.first > b.last || b.last >= file_size))
        std::abort();
    }
  }
  constexpr std::string_view kProducts = "/products/";
  if (head.path.compare(0, kProducts.size(), kProducts) == 0) {
    const std::optional<std::string> real =
        lrit::ResolveInside(*root, head.path.substr(kProducts.size()));
    if (real && *real != *root && real->compare(0, root->size() + 1, *root + "/") != 0) {
      std::fprintf(stderr, "resolved outside: %s\n", real->c_str());
      std::abort();
    }
  }
  return 0;
}
