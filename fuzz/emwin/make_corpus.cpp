// Writes the seed corpus of fuzz-emwin (input format: see fuzz_emwin.cpp): zips made
// with libzip as EMWIN sends them (a bulletin, a picture), and zips the unpacking must
// bound or refuse: folders and paths in member names, names met twice, a member of
// zeros that deflates to little, more members than the bound, stored and deflated data.
//   fuzz-emwin-corpus fuzz/emwin/corpus
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct member {
  std::string name;
  std::string bytes;
  bool stored = false;
};

// The zip of `members` as libzip writes it, through a scratch file.
std::string Zip(const fs::path& scratch, const std::vector<member>& members) {
  int error = 0;
  zip_t* z = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) {
    std::fprintf(stderr, "zip_open: %d\n", error);
    std::exit(1);
  }
  for (const member& m : members) {
    zip_int64_t at;
    if (!m.name.empty() && m.name.back() == '/') {
      at = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      zip_source_t* s = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
      at = zip_file_add(z, m.name.c_str(), s, ZIP_FL_ENC_GUESS);
      if (at >= 0 && m.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
    }
    if (at < 0) {
      std::fprintf(stderr, "zip: %s: %s\n", m.name.c_str(), zip_strerror(z));
      std::exit(1);
    }
  }
  if (zip_close(z) != 0) {
    std::fprintf(stderr, "zip_close failed\n");
    std::exit(1);
  }
  std::ifstream in(scratch, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(scratch);
  return bytes;
}

// The fuzzer's framing: the flags byte, then the data field.
void Write(const fs::path& dir, const char* name, uint8_t flags, const std::string& field) {
  std::ofstream out(dir / name, std::ios::binary);
  out.put(static_cast<char>(flags));
  out.write(field.data(), static_cast<std::streamsize>(field.size()));
}

// Flags: EMWIN or text, the member bound 256 << n, the member count bound 1 + m.
uint8_t Flags(bool emwin, int n, int m) { return static_cast<uint8_t>((emwin ? 1 : 0) | n << 1 | m << 4); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? argv[1] : ".";
  fs::create_directories(dir);
  const fs::path scratch = fs::temp_directory_path() / ("fuzz-emwin-corpus-" + std::to_string(::getpid()) + ".zip");
  const std::string bulletin =
      "WFUS54 KMOB 011915\nTORMOB\nALC003-011945-\n/O.NEW.KMOB.TO.W.0012.190301T1915Z-190301T1945Z/\n";
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(20, '\0');

  Write(dir, "emwin-bulletin", Flags(true, 7, 15),
        Zip(scratch, {{"A_WFUS54KMOB011915_C_KWIN_20190301191500_123456-2-TORMOBAL.TXT", bulletin}}));
  Write(dir, "emwin-bulletin-and-picture", Flags(true, 7, 15),
        Zip(scratch, {{"WFUS54KMOB.TXT", bulletin}, {"graphics/RADALLUS.GIF", gif, true}}));
  Write(dir, "text-zip", Flags(false, 7, 15), Zip(scratch, {{"ADMIN.TXT", bulletin}}));
  Write(dir, "paths-and-folders", Flags(true, 7, 15),
        Zip(scratch, {{"dir/", ""},
                      {"../../escape.txt", "x"},
                      {"/abs/name.TXT", "y"},
                      {"a\\b\\..\\c.txt", "z"},
                      {"..", "dots"},
                      {".hidden", "h"},
                      {std::string("ctl\x01\x7f.txt"), "c"}}));
  Write(dir, "names-twice", Flags(true, 7, 15),
        Zip(scratch, {{"X.TXT", "1"}, {"a/X.TXT", "2"}, {"X_2.TXT", "3"}, {"b/X.TXT", "4"}}));
  // 32 KiB of zeros deflate to a few dozen bytes: past a 256-byte member bound.
  Write(dir, "member-past-bound", Flags(true, 0, 15), Zip(scratch, {{"ZEROS.TXT", std::string(32768, '\0')}}));
  // Four members of 1 KiB each: past the total bound of 4 x 256 bytes, each within 1 KiB.
  Write(dir, "total-past-bound", Flags(false, 2, 15),
        Zip(scratch, {{"A.TXT", std::string(1024, 'a')}, {"B.TXT", std::string(1024, 'b')},
                      {"C.TXT", std::string(1024, 'c')}, {"D.TXT", std::string(1024, 'd')},
                      {"E.TXT", std::string(1024, 'e')}}));
  Write(dir, "members-past-bound", Flags(true, 7, 2),
        Zip(scratch, {{"1.TXT", "1"}, {"2.TXT", "2"}, {"3.TXT", "3"}, {"4.TXT", "4"}}));
  // Not a zip: an EMWIN file kept as it came, named by its annotation's extension.
  Write(dir, "emwin-not-zip", Flags(true, 7, 15), bulletin);
  // A zip's start and nothing more.
  Write(dir, "zip-truncated", Flags(true, 7, 15),
        Zip(scratch, {{"WFUS54KMOB.TXT", bulletin}}).substr(0, 40));
  return 0;
}
