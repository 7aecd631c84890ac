// Stands in for the nng subscriber when nng was not found at build time.
#include <cstdio>

#include "decode/program.h"
#include "decode/subscribe_reader.h"

namespace lrit {

namespace {

// Lets callers of MakeSubscribeReader link unchanged without nng; the missing library shows only
// when Open fails.
class MissingSubscribeReader : public RecordingReader {
 public:
  bool Open(uint64_t&) override {
    std::fprintf(stderr,
                 "%s was built without live subscriptions: nng was not found at build time.\n"
                 "Install it and rebuild:\n"
                 "  Debian, Ubuntu: sudo apt-get install libnng-dev\n"
                 "  macOS (Homebrew): brew install nng\n"
                 "then run cmake again (cmake -S . -B build && cmake --build build).\n",
                 PROGRAM_NAME);
    return false;
  }
  // Touches neither feed nor progress; unusable rather than complete, so that nothing read cannot
  // pass for a finished input.
  read_end ReadAll(FrameFeed&, Progress&) override { return read_end::unusable; }
};

}  // namespace

// Both arguments are ignored, as Open fails whatever the address; the result is never null.
std::unique_ptr<RecordingReader> MakeSubscribeReader(const char*, SoftInput*) {
  return std::make_unique<MissingSubscribeReader>();
}

}  // namespace lrit
