// Writes the seed corpus of fuzz-keys (input format: see fuzz_keys.cpp): key lists and
// key messages made by the generator with the test keys and test MAC (never a station's).
//   fuzz-keys-corpus fuzz/keys/corpus
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "tests/support/gk2a_keys.h"

namespace {

using lritgen::Bytes;

// The fuzzer's framing: flags, MAC, key file.
void Write(const std::filesystem::path& dir, const char* name, uint8_t flags, const Bytes& file) {
  Bytes b{flags};
  b.insert(b.end(), lrit_test::kTestMac.begin(), lrit_test::kTestMac.end());
  b.insert(b.end(), file.begin(), file.end());
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  std::filesystem::create_directories(dir);
  const lritgen::KeyEntry a{lrit_test::kTestIndex, lrit_test::kTestKey};
  const lritgen::KeyEntry b{1, lrit_test::kOtherTestKey};
  Write(dir, "list-one", 0, lritgen::KeyList({a}));
  Write(dir, "list-two", 0, lritgen::KeyList({a, b}));
  // The same index twice (the later key wins) and index 0 (no key).
  Write(dir, "list-repeated-and-zero", 0,
        lritgen::KeyList({a, {lrit_test::kTestIndex, lrit_test::kOtherTestKey}, {0, lrit_test::kTestKey}}));
  Write(dir, "list-count-too-large", 0, [&] {
    Bytes f = lritgen::KeyList({a});
    f[1] = 2;
    return f;
  }());
  Write(dir, "message-with-mac", 1, lritgen::KeyMessage({a, b}, lrit_test::kTestMac));
  Write(dir, "message-without-mac", 0, lritgen::KeyMessage({a}, lrit_test::kTestMac));
  Write(dir, "message-bad-crc", 1, [&] {
    Bytes f = lritgen::KeyMessage({a}, lrit_test::kTestMac);
    f.back() ^= 0x55;
    return f;
  }());
  // CRC rewritten by the target: every slot empty.
  Write(dir, "message-all-zero", 3, Bytes(550, 0));
  return 0;
}
