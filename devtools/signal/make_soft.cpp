// lrit-make-soft: coded soft symbols (int8, as goesrecv's soft-bit output and
// lrit-decode --format soft take them) from a recording of 892-byte frames, through the
// downlink's whole transmit chain and an additive white Gaussian noise channel.
//
//   lrit-make-soft --downlink goes-hrit|gk2a-lrit|goes-lrit --esn0 DB [--invert]
//                  [--seed N] [--amplitude A] [--lead SYMBOLS] [--nrzm-level 0|1]
//                  FRAMES.vcdu|--real N OUT.s8|-
//
// --real N takes N real frames of the downlink from the data kept with the tests
// (--data DIR, by default this tree's tests/data) instead of a recording, and
// --frames-out FILE writes the frames used, to compare what a decoder gives back.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/signal/signalgen.h"

namespace {

// The result is the exit status: a command line that cannot be used ends with 2, while input or
// output that fails later ends with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: lrit-make-soft --downlink goes-hrit|gk2a-lrit|goes-lrit --esn0 DB [--invert]\n"
               "                      [--seed N] [--amplitude A] [--lead SYMBOLS] [--nrzm-level 0|1]\n"
               "                      [--data DIR] [--frames-out FILE] FRAMES.vcdu|--real N OUT.s8|-\n"
               "  --esn0 inf: no noise\n");
  return 2;
}

// Accepts the text only when strtod consumes all of it: "12x" stops at the x and an empty string
// converts nothing, so both give false, as does a value beyond double's range, through errno.
// errno is cleared first because strtod leaves it alone on success. "inf" and "nan" do pass, so
// any limit on the value is for the caller to check.
bool Number(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0;
}

// An empty vector may hand over a null pointer, so size 0 succeeds without reaching fwrite.
bool WriteAll(std::FILE* out, const void* data, size_t size) {
  return size == 0 || std::fwrite(data, 1, size, out) == size;
}

}  // namespace

int main(int argc, char** argv) {
  const lrit::coding::downlink* link = nullptr;
  signalgen::soft_options options;
  bool have_esn0 = false;
  double real_count = -1;
  std::string data_dir = LRIT_SIGNALGEN_DATA_DIR;
  std::string frames_out;
  bool have_level = false;
  bool level = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last, without its value, matches none of the value branches and ends in the
    // usage text.
    const bool has_value = i + 1 < argc;
    double v = 0;
    if (arg == "--downlink" && has_value) {
      link = lrit::coding::FindDownlink(argv[++i]);
      if (link == nullptr) {
        std::fprintf(stderr, "lrit-make-soft: unknown downlink %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--esn0" && has_value) {
      // The value is consumed here, so a negative ratio such as -2 is not mistaken for an option.
      const std::string_view text = argv[++i];
      if (text == "inf" || text == "none") {
        options.esn0_db = INFINITY;
      } else if (!Number(argv[i], options.esn0_db)) {
        return Usage();
      }
      have_esn0 = true;
    } else if (arg == "--invert") {
      options.invert = true;
    } else if (arg == "--seed" && has_value && Number(argv[++i], v) && v >= 0) {
      // The conditions advance i before the value is checked. When the value is bad, arg still
      // names the option, so no later branch matches until the one for unknown options, which ends
      // the program; the skipped value is never read as a positional.
      options.seed = static_cast<uint64_t>(v);
    } else if (arg == "--amplitude" && has_value && Number(argv[++i], v) && v > 0 && v <= 127) {
      options.amplitude = v;
    } else if (arg == "--lead" && has_value && Number(argv[++i], v) && v >= 0) {
      options.lead_symbols = static_cast<size_t>(v);
    } else if (arg == "--nrzm-level" && has_value && Number(argv[++i], v) && (v == 0 || v == 1)) {
      have_level = true;
      level = v == 1;
    } else if (arg == "--real" && has_value && Number(argv[++i], v) && v >= 1) {
      // The cast further down drops a fraction: 2.7 asks for 2 frames.
      real_count = v;
    } else if (arg == "--data" && has_value) {
      data_dir = argv[++i];
    } else if (arg == "--frames-out" && has_value) {
      frames_out = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return Usage();
    } else {
      positional.emplace_back(arg);
    }
  }
  // With --real the output is the only positional argument; otherwise the recording comes before
  // it.
  const size_t wanted = real_count > 0 ? 1 : 2;
  if (link == nullptr || !have_esn0 || positional.size() != wanted) return Usage();
  const signalgen::soft_options defaults = signalgen::OptionsFor(*link);
  // Just the line code is taken over: assigning the defaults whole would lose what the command
  // line set.
  options.code = defaults.code;
  if (have_level) options.nrzm_level = level;

  std::vector<uint8_t> frames;
  if (real_count > 0) {
    frames = signalgen::RealFrames(link->name, static_cast<size_t>(real_count), data_dir);
    if (frames.empty()) {
      std::fprintf(stderr, "lrit-make-soft: no real frames for %s in %s\n", link->name, data_dir.c_str());
      return 1;
    }
  } else {
    std::ifstream in(positional[0], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "lrit-make-soft: cannot read %s\n", positional[0].c_str());
      return 1;
    }
    frames.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty recording passes, 0 being a multiple of 892, and yields the lead symbols alone.
    if (frames.size() % signalgen::kFrameSize != 0) {
      std::fprintf(stderr, "lrit-make-soft: %s: not a whole number of 892-byte frames\n",
                   positional[0].c_str());
      return 1;
    }
  }
  // Counted from what was loaded, because RealFrames may return fewer frames than asked for.
  const size_t count = frames.size() / signalgen::kFrameSize;
  if (!frames_out.empty()) {
    std::FILE* f = std::fopen(frames_out.c_str(), "wb");
    // fclose is checked as well: buffered bytes may be written only then, so a full disk can show
    // up there first.
    if (f == nullptr || !WriteAll(f, frames.data(), frames.size()) || std::fclose(f) != 0) {
      std::fprintf(stderr, "lrit-make-soft: cannot write %s\n", frames_out.c_str());
      return 1;
    }
  }
  // One frame makes 1024 x 8 x 2 = 16384 symbols, behind the lead: with --lead 3 that is 16387.
  const std::vector<int8_t> symbols =
      signalgen::SoftSymbols(signalgen::CodedBits(frames, count, options), options);
  const std::string& target = positional.back();
  std::FILE* out = target == "-" ? stdout : std::fopen(target.c_str(), "wb");
  if (out == nullptr || !WriteAll(out, symbols.data(), symbols.size()) ||
      (out == stdout ? std::fflush(out) : std::fclose(out)) != 0) {
    std::fprintf(stderr, "lrit-make-soft: cannot write %s\n", target.c_str());
    return 1;
  }
  // Reported on stderr because standard output may be carrying the symbols.
  std::fprintf(stderr, "lrit-make-soft: %zu frames, %zu symbols\n", count, symbols.size());
  return 0;
}
