#include "decode/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "decode/program.h"
#include "common/output_directory.h"

namespace {

// More threads than this only take memory: the packets in flight are bounded anyway.
constexpr int kMaxThreads = 64;

constexpr const char* kUsageLine =
    "Usage: lrit-decode [OPTION]... [RECORDING]...\n"
    "   or: lrit-decode [OPTION]... --subscribe tcp://HOST:PORT\n"
    "   or: lrit-decode [OPTION]... --udp [HOST:]PORT\n";

// "0,2-5" into `channels`. Returns false on anything else.
bool ParseChannelList(const char* list, channel_set& channels) {
  bool wanted[64] = {};
  std::string text = list;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const size_t dash = item.find('-');
    const std::string first = item.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
    auto channel = [](const std::string& s, long& value) {
      if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
      value = std::strtol(s.c_str(), nullptr, 10);
      return value <= 62;
    };
    long from = 0, to = 0;
    if (!channel(first, from) || !channel(last, to) || from > to) return false;
    for (long vc = from; vc <= to; ++vc) wanted[vc] = true;
    at = comma + 1;
  }
  wanted[63] = true;
  std::copy(std::begin(wanted), std::end(wanted), channels.begin());
  return true;
}

}  // namespace

void PrintUsage(FILE* out) {
  std::fprintf(
      out,
      "%s"
      "\n"
      "Rebuilds the LRIT files carried by downlink frames, exactly as the capture program\n"
      "does live, and decompresses Rice-compressed image data. The frames come from\n"
      "recordings (files, FIFOs, standard input) read in the order given as one stream,\n"
      "or live from an SDR demodulator's publisher or UDP datagrams.\n"
      "\n"
      "Inputs:\n"
      "  RECORDING                a recording file or FIFO; '-' is standard input, which is\n"
      "                           also read when no recording is named and it is not a\n"
      "                           terminal\n"
      "      --subscribe URL      subscribe to a publisher of VCDUs (nanomsg/nng PUB socket,\n"
      "                           e.g. goesrecv: tcp://HOST:5004); reconnects when it goes\n"
      "                           away; runs until Ctrl+C or SIGTERM\n"
      "      --udp [HOST:]PORT    receive one VCDU or CADU per UDP datagram on PORT (of\n"
      "                           HOST's address; default: every local address); runs\n"
      "                           until Ctrl+C or SIGTERM\n"
      "  Live streams take 892-byte messages as VCDUs and 1024-byte ones starting with\n"
      "  1A CF FC 1D as CADUs; other messages are counted and skipped.\n"
      "\n"
      "Options:\n"
      "  -f, --format FORMAT      the recordings' format:\n"
      "                             auto   detected from the first 64 records (default)\n"
      "                             units  back-to-back 1024-byte units as the receiver\n"
      "                                    delivers them\n"
      "                             vcdu   back-to-back 892-byte VCDUs, as SDR front-ends\n"
      "                                    record them\n"
      "                             cadu   back-to-back 1024-byte CADUs: sync marker\n"
      "                                    1A CF FC 1D, then the derandomised,\n"
      "                                    error-corrected VCDU\n"
      "  -o, --output-dir DIR     write the files into DIR, created when missing (default:\n"
      "                           current directory)\n"
      "      --vcid LIST          rebuild only these virtual channels, e.g. 0,2-5 (frames\n"
      "                           of the others are counted and skipped)\n"
      "      --threads N          decompress Rice-coded image data on N threads (default:\n"
      "                           one per processor core); the files are the same\n"
      "      --stats FILE         write the summary's figures and the damaged files to FILE\n"
      "                           as JSON: every few seconds while decoding, and at the end\n"
      "      --images DIR         write the images as PNGs into DIR, created when missing:\n"
      "                           each as soon as its segments are all in, the rest at the\n"
      "                           end with their missing rows black (as lrit-image does)\n"
      "  -h, --help               show this text\n"
      "      --version            show the version\n"
      "Options may come anywhere on the line; '--' ends them.\n"
      "\n"
      "Each file that lost data on the way is named on standard error, and a summary\n"
      "follows at the end (also after Ctrl+C or SIGTERM, which close the files in\n"
      "progress). Exit status: 0 when every frame was read and every file written, none\n"
      "damaged; 3 the same, but some files are damaged; 1 when a file (or the --stats\n"
      "file, or an image) could not be written or a recording could not be read to its\n"
      "end; 2 when nothing was decoded (usage error, output or image directory that cannot\n"
      "be made, recording or --stats file that cannot be opened, recording whose format is\n"
      "not the one given or cannot be told).\n",
      kUsageLine);
}

int ParseOptions(int argc, char** argv, Options& options) {
  enum { kVcid = 256, kSubscribe, kUdp, kVersion, kImages, kThreads };
  static const option kOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"output-dir", required_argument, nullptr, 'o'},
      {"stats", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"vcid", required_argument, nullptr, kVcid},
      {"subscribe", required_argument, nullptr, kSubscribe},
      {"udp", required_argument, nullptr, kUdp},
      {"version", no_argument, nullptr, kVersion},
      {"images", required_argument, nullptr, kImages},
      {"threads", required_argument, nullptr, kThreads},
      {nullptr, 0, nullptr, 0},
  };
  auto usage_error = [] {
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  };
  opterr = 0;
  optind = 1;
  bool format_given = false;
  for (;;) {
    // The leading ':' tells a missing value (':') from an unknown option ('?').
    const int c = getopt_long(argc, argv, ":f:o:h", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'f':
        format_given = true;
        options.format = std::strcmp(optarg, "auto") == 0 ? nullptr : FindFormat(optarg);
        if (options.format == nullptr && std::strcmp(optarg, "auto") != 0) {
          std::fprintf(stderr, "%s: unknown format '%s' (use auto, units, vcdu or cadu)\n",
                       kProgram, optarg);
          return usage_error();
        }
        break;
      case 'o':
        options.output_dir = optarg;
        break;
      case 's':
        options.stats_file = optarg;
        break;
      case 'h':
        PrintUsage(stdout);
        return 0;
      case kVersion:
        std::printf("%s %s\n", kProgram, LRIT_VERSION);
        return 0;
      case kVcid:
        if (!ParseChannelList(optarg, options.channels)) {
          std::fprintf(stderr,
                       "%s: --vcid '%s': give channels 0 to 62 as a list such as 0,2-5\n",
                       kProgram, optarg);
          return usage_error();
        }
        break;
      case kThreads: {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || n < 1 || n > kMaxThreads) {
          std::fprintf(stderr, "%s: --threads '%s': give a number of threads from 1 to %d\n",
                       kProgram, optarg, kMaxThreads);
          return usage_error();
        }
        options.threads = static_cast<int>(n);
        break;
      }
      case kSubscribe:
        options.subscribe = optarg;
        break;
      case kUdp:
        options.udp = optarg;
        break;
      case kImages:
        options.images_dir = optarg;
        break;
      case ':':
        std::fprintf(stderr, "%s: option '%s' needs a value\n", kProgram, argv[optind - 1]);
        return usage_error();
      default:
        std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[optind - 1]);
        return usage_error();
    }
  }
  options.recordings.assign(argv + optind, argv + argc);

  if (options.subscribe != nullptr || options.udp != nullptr) {
    const char* problem = nullptr;
    if (options.subscribe != nullptr && options.udp != nullptr)
      problem = "--subscribe and --udp cannot be used together";
    else if (!options.recordings.empty())
      problem = "a live stream (--subscribe, --udp) takes no recordings";
    else if (format_given)
      problem = "--format is for recordings: a live stream's message sizes tell its format";
    if (problem != nullptr) {
      std::fprintf(stderr, "%s: %s\n", kProgram, problem);
      return usage_error();
    }
    return -1;
  }
  if (options.recordings.empty()) {
    if (isatty(STDIN_FILENO) == 1) {
      std::fprintf(stderr, "%s: no recording given\n%s", kProgram, kUsageLine);
      return usage_error();
    }
    options.recordings.push_back("-");
  }
  int from_stdin = 0;
  for (const char* r : options.recordings) from_stdin += std::strcmp(r, "-") == 0;
  if (from_stdin > 1) {
    std::fprintf(stderr, "%s: standard input ('-') can be read only once\n", kProgram);
    return usage_error();
  }
  return -1;
}

bool UseOutputDirectory(const char* dir) {
  if (const lrit::Status made = lrit::CreateOutputDirectory(dir); !made.ok()) {
    std::fprintf(stderr, "%s: cannot create output directory '%s': %s\n", kProgram, dir,
                 made.why().c_str());
    return false;
  }
  return true;
}
