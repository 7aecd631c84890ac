/*
 * Turns the command line into decode_options, or into a text and exit status that end the program.
 * Parsing has two stages: a getopt_long loop checks each value by itself, then the combination is
 * checked once everything is known, since options may come in any order. The second stage settles
 * on one kind of input (samples, live stream or recordings) and fills in defaults that depend on
 * it. LiveInput and SyncWanted are asked later, on the finished options, and look at the file
 * types behind the paths.
 */
#include "decode/options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/program.h"
#include "demod/sample_format.h"

namespace lrit {

namespace {

// More threads than this only take memory: the packets in flight are bounded anyway.
constexpr int kMaxThreads = 64;

// Shared by the help text and by the error for a missing recording, which takes off the final
// newline; the text must therefore keep ending in one.
constexpr const char* kUsageLine =
    "Usage: lrit-decode [OPTION]... [RECORDING]...\n"
    "   or: lrit-decode [OPTION]... --subscribe tcp://HOST:PORT\n"
    "   or: lrit-decode [OPTION]... --udp [HOST:]PORT\n"
    "   or: lrit-decode [OPTION]... --downlink NAME --sample-rate HZ --iq PATH|-\n"
    "   or: lrit-decode [OPTION]... --downlink NAME --sample-rate HZ --sdr ARGS --frequency HZ\n";

// "0,2-5" as the channels it names (and the fill channel); nothing for anything else.
std::optional<channel_set> ParseChannelList(const char* list) {
  // One flag per channel number, 0 to 63. Items may overlap or repeat, since setting a flag twice
  // changes nothing.
  bool wanted[64] = {};
  std::string text = list;
  size_t at = 0;
  // The `<=` gives an empty list or a trailing comma one more, empty item, which is then refused:
  // for "0," the second round starts at 2, equal to the size, and finds "".
  while (at <= text.size()) {
    // For the last item find returns npos, which min turns into the end of the text; `at` then
    // moves past the size and the loop ends.
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const size_t dash = item.find('-');
    const std::string first = item.substr(0, dash);
    // "2-5" splits into "2" and "5", and "7" stands for both ends of its range. In "2-3-4" the
    // second part is "3-4", which fails the digit check, and "2-" fails because its second part is
    // empty.
    const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
    auto channel = [](const std::string& s, long& value) {
      // Two digits at most, and nothing but digits, so strtol cannot overflow or meet a sign or a
      // space. It also means that "007" is refused.
      if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
      value = std::strtol(s.c_str(), nullptr, 10);
      // Channel 63 cannot be named: it is the fill channel, which is added below whatever the list
      // says.
      return value <= 62;
    };
    long from = 0, to = 0;
    // A range that runs backwards, such as "5-2", is an error, not an empty set. Both ends are at
    // most 62 here, so the loop stays inside the array.
    if (!channel(first, from) || !channel(last, to) || from > to) return std::nullopt;
    for (long vc = from; vc <= to; ++vc) wanted[vc] = true;
    at = comma + 1;
  }
  wanted[63] = true;
  channel_set channels{};
  std::copy(std::begin(wanted), std::end(wanted), channels.begin());
  return channels;
}

std::string Usage() {
  return std::string(kUsageLine) +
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
      "                           away or sends a message over 64 KiB; runs until Ctrl+C\n"
      "                           or SIGTERM\n"
      "      --udp [HOST:]PORT    receive one VCDU or CADU per UDP datagram on PORT (of\n"
      "                           HOST's address; default: every local address); runs\n"
      "                           until Ctrl+C or SIGTERM\n"
      "  Live streams take 892-byte messages as VCDUs and 1024-byte ones starting with\n"
      "  1A CF FC 1D as CADUs; other messages are counted and skipped. Frames of another\n"
      "  spacecraft or VCDU version than most of an input's first frames are counted and\n"
      "  skipped.\n"
      "\n"
      "Options:\n"
      "  -f, --format FORMAT      the recordings' format:\n"
      "                             auto   detected from the first 64 records (default;\n"
      "                                    a shorter recording must be whole records)\n"
      "                             units  back-to-back 1024-byte units as the receiver\n"
      "                                    delivers them\n"
      "                             vcdu   back-to-back 892-byte VCDUs, as SDR front-ends\n"
      "                                    record them\n"
      "                             cadu   back-to-back 1024-byte CADUs: sync marker\n"
      "                                    1A CF FC 1D, then the derandomised,\n"
      "                                    error-corrected VCDU\n"
      "                             soft   coded soft symbols, one signed byte each\n"
      "                                    (positive for a 0 bit, as goesrecv's\n"
      "                                    soft-bit output gives them), decoded here:\n"
      "                                    frame sync, Viterbi, derandomiser and\n"
      "                                    Reed-Solomon; also for --subscribe\n"
      "      --downlink NAME      the soft symbols' downlink: goes-hrit (NRZ-M),\n"
      "                           gk2a-lrit or goes-lrit (NRZ-L); without it the line\n"
      "                           code is told from the sync markers\n"
      "      --record FILE        write every frame recovered from soft symbols or samples\n"
      "                           to FILE, a VCDU recording that lrit-decode reads back\n"
      "Samples, demodulated here (--downlink and --sample-rate needed):\n"
      "      --iq PATH            complex samples from a file, FIFO or '-' (standard input)\n"
      "      --iq-format FORMAT   cs8 (default), cu8 (RTL-SDR's own), cs16 or cf32\n"
      "      --sample-rate HZ     samples per second, 2 to 24 samples a symbol\n"
      "      --sdr ARGS           an SDR through SoapySDR, e.g. driver=rtlsdr or\n"
      "                           driver=airspy; runs until Ctrl+C or SIGTERM, and opens\n"
      "                           the device again when it goes away\n"
      "      --frequency HZ       the downlink's frequency (GOES-R HRIT 1694.1e6, GK-2A\n"
      "                           LRIT 1692.14e6)\n"
      "      --gain DB            the tuner's gain (default: the device's automatic gain)\n"
      "      --ppm PPM            the device oscillator's error, in parts per million\n"
      "      --bias-tee           power the antenna's amplifier through the cable\n"
      "      --record-iq FILE     keep the samples in FILE as cs16 (what --iq-format cs16\n"
      "                           reads back), up to --record-iq-limit bytes\n"
      "      --record-iq-limit BYTES\n"
      "                           (default 1000000000, about 100 s at 2.4 Msps)\n"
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
      "      --http [HOST:]PORT   serve a dashboard page (/), the run's status as JSON\n"
      "                           (/api/status), Prometheus metrics (/metrics) and the\n"
      "                           --images folder (/products/) on PORT of HOST's address\n"
      "                           (default 127.0.0.1: this machine only; 0: any free port);\n"
      "                           each change of the link's state (no input, fill only,\n"
      "                           stalled, receiving) is also told on standard error\n"
      "      --no-input-after SECONDS\n"
      "                           the link has no input after this long without a frame,\n"
      "                           and sends fill only after this long without data (10)\n"
      "      --stalled-after SECONDS\n"
      "                           the link is stalled after this long with data but no\n"
      "                           file completed (600)\n"
      "      --sync               put every file's bytes on the device before it takes its\n"
      "                           name, and the name after, so that a power cut leaves no\n"
      "                           short file under a final name: always on for live\n"
      "                           streams, FIFOs, pipes and terminals, whose frames exist\n"
      "                           nowhere else; for recordings it costs time (off by\n"
      "                           default: a recording can be decoded again)\n"
      "      --keys FILE          decrypt GK-2A's encrypted files with the station's keys\n"
      "                           as they are written: FILE is the decrypted key list\n"
      "                           (xrit-rx's EncryptionKeyMessage.bin) or KMA's key\n"
      "                           message, which needs --key-mac\n"
      "      --key-mac MAC        the station's MAC address that KMA's key message is\n"
      "                           encrypted for, as 12 hex digits (':' or '-' allowed)\n"
      "  -h, --help               show this text\n"
      "      --version            show the version\n"
      "Options may come anywhere on the line; '--' ends them.\n"
      "\n" + products::ProductOptionsHelp() +
      "\n"
      "Each file that lost data on the way is named on standard error, and a summary\n"
      "follows at the end (also after Ctrl+C or SIGTERM, which close the files in\n"
      "progress). Exit status: 0 when every frame was read and every file written, none\n"
      "damaged; 3 the same, but some files are damaged; 1 when a file (or the --stats\n"
      "file, or an image or product) could not be written or a recording could not be read to its\n"
      "end; 2 when nothing was decoded (usage error, output or image directory that cannot\n"
      "be made, recording or --stats file that cannot be opened, recording whose format is\n"
      "not the one given or cannot be told, empty recording, --subscribe host that cannot\n"
      "be found, --keys file that cannot be used).\n";
}

// A number as a person writes it: 2400000, 0.5, 1e+11.
std::string FormatNumber(double v) {
  char text[32];
  // Ten significant digits show the limits and rates exactly as typed in ordinary cases: 1e3
  // prints as 1000 and 1e8 as 100000000, while 1e11 has too many digits and becomes 1e+11.
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// What was wrong, and where to read more.
cli_outcome<decode_options> Error(const std::string& what) {
  // The hint starts on a line of its own, so `what` must come without a final newline.
  return cli_outcome<decode_options>::UsageError(std::string(PROGRAM_NAME) + ": " + what +
                                                 "\nTry '" + PROGRAM_NAME + " --help'.\n");
}

}  // namespace

// Works in a fixed order: the option loop, the key file, the product configuration, then the rules
// on combinations, with an early return for samples and for live streams. What is left at the end
// is recordings. The first problem found ends parsing, so one error is reported at a time. Many
// results are pointers into argv, which must outlive the options.
cli_outcome<decode_options> ParseDecodeOptions(int argc, char** argv) {
  enum long_option : int {
    // Long options without a letter get values above any character code, so they cannot be
    // mistaken for 'f' or ':'. This program's own run from 256 up and must stay below 512, where
    // the products' options begin.
    PRODUCT_OPTIONS = 512,  // products::ProductLongOptions from here on
    VCID_OPTION = 256,
    SUBSCRIBE_OPTION,
    UDP_OPTION,
    VERSION_OPTION,
    IMAGES_OPTION,
    THREADS_OPTION,
    SYNC_OPTION,
    KEYS_OPTION,
    KEY_MAC_OPTION,
    HTTP_OPTION,
    NO_INPUT_OPTION,
    STALLED_OPTION,
    DOWNLINK_OPTION,
    RECORD_OPTION,
    IQ_OPTION,
    IQ_FORMAT_OPTION,
    SAMPLE_RATE_OPTION,
    SDR_OPTION,
    FREQUENCY_OPTION,
    GAIN_OPTION,
    PPM_OPTION,
    BIAS_TEE_OPTION,
    RECORD_IQ_OPTION,
    RECORD_IQ_LIMIT_OPTION,
  };
  // "stats" returns 's', but the short option string has no s, so only the long spelling works. A
  // new entry here also needs its case in the switch, or it is reported as an unknown option.
  static const option kOwnOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"output-dir", required_argument, nullptr, 'o'},
      {"stats", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"vcid", required_argument, nullptr, VCID_OPTION},
      {"subscribe", required_argument, nullptr, SUBSCRIBE_OPTION},
      {"udp", required_argument, nullptr, UDP_OPTION},
      {"version", no_argument, nullptr, VERSION_OPTION},
      {"images", required_argument, nullptr, IMAGES_OPTION},
      {"threads", required_argument, nullptr, THREADS_OPTION},
      {"sync", no_argument, nullptr, SYNC_OPTION},
      {"keys", required_argument, nullptr, KEYS_OPTION},
      {"key-mac", required_argument, nullptr, KEY_MAC_OPTION},
      {"http", required_argument, nullptr, HTTP_OPTION},
      {"no-input-after", required_argument, nullptr, NO_INPUT_OPTION},
      {"stalled-after", required_argument, nullptr, STALLED_OPTION},
      {"downlink", required_argument, nullptr, DOWNLINK_OPTION},
      {"record", required_argument, nullptr, RECORD_OPTION},
      {"iq", required_argument, nullptr, IQ_OPTION},
      {"iq-format", required_argument, nullptr, IQ_FORMAT_OPTION},
      {"sample-rate", required_argument, nullptr, SAMPLE_RATE_OPTION},
      {"sdr", required_argument, nullptr, SDR_OPTION},
      {"frequency", required_argument, nullptr, FREQUENCY_OPTION},
      {"gain", required_argument, nullptr, GAIN_OPTION},
      {"ppm", required_argument, nullptr, PPM_OPTION},
      {"bias-tee", no_argument, nullptr, BIAS_TEE_OPTION},
      {"record-iq", required_argument, nullptr, RECORD_IQ_OPTION},
      {"record-iq-limit", required_argument, nullptr, RECORD_IQ_LIMIT_OPTION},
  };
  // The products' options, the same in every program that makes products.
  std::vector<option> long_options(std::begin(kOwnOptions), std::end(kOwnOptions));
  for (const option& o : products::ProductLongOptions(PRODUCT_OPTIONS)) long_options.push_back(o);
  // getopt_long finds the end of the table by this zero entry, so it has to be added after the
  // products' options.
  long_options.push_back({nullptr, 0, nullptr, 0});
  decode_options options;
  // Silences getopt's own messages; the ':' and default cases below word them instead.
  opterr = 0;
  // getopt keeps its position in a global; setting it to 1 starts at the first argument even if
  // something scanned before.
  optind = 1;
  bool format_given = false;
  const char* keys_file = nullptr;
  const char* key_mac = nullptr;
  for (;;) {
    // The leading ':' tells a missing value (':') from an unknown option ('?').
    const int c = getopt_long(argc, argv, ":f:o:h", long_options.data(), nullptr);
    if (c == -1) break;
    // Taken out before the switch, whose default case would call every product option unknown.
    if (products::IsProductOption(c, PRODUCT_OPTIONS)) {
      if (const Status s = products::TakeProductOption(c, PRODUCT_OPTIONS, optarg, options.products);
          !s.ok())
        return Error(s.why());
      continue;
    }
    switch (c) {
      case 'f':
        // Set for "auto" too, so that naming any format is noticed later beside an input that
        // allows none.
        format_given = true;
        // Both `soft` and `format` are set anew each time, so the last of several --format options
        // wins: "-f soft -f vcdu" ends as vcdu with soft off.
        options.soft = std::strcmp(optarg, "soft") == 0;
        options.format = std::strcmp(optarg, "auto") == 0 || options.soft ? nullptr
                                                                           : FindFormat(optarg);
        // A null format is right for "auto" and "soft"; for any other word it means that
        // FindFormat did not know it.
        if (options.format == nullptr && std::strcmp(optarg, "auto") != 0 && !options.soft)
          return Error("unknown format '" + std::string(optarg) +
                       "' (use auto, units, vcdu, cadu or soft)");
        break;
      case DOWNLINK_OPTION:
        options.downlink = coding::FindDownlink(optarg);
        if (options.downlink == nullptr)
          return Error("--downlink '" + std::string(optarg) +
                       "': use goes-hrit, gk2a-lrit or goes-lrit");
        break;
      case RECORD_OPTION:
        options.record = optarg;
        break;
      case IQ_OPTION:
        options.iq.path = optarg;
        break;
      case IQ_FORMAT_OPTION:
        // Checked here so that IqReader::Open can use the parsed format without a test of its own.
        if (!demod::ParseSampleFormat(optarg))
          return Error("--iq-format '" + std::string(optarg) + "': use cs8, cu8, cs16 or cf32");
        options.iq.format = optarg;
        break;
      case SDR_OPTION:
        options.iq.sdr = optarg;
        break;
      case BIAS_TEE_OPTION:
        options.iq.bias_tee = true;
        break;
      case RECORD_IQ_OPTION:
        options.iq.record = optarg;
        break;
      case SAMPLE_RATE_OPTION:
      case FREQUENCY_OPTION:
      case GAIN_OPTION:
      case PPM_OPTION:
      case RECORD_IQ_LIMIT_OPTION: {
        // name, lowest, highest: each a plain number.
        struct number_option {
          int id;
          const char* name;
          double low, high;
        };
        // Both limits are included. A rate, frequency or record limit of 0 is out of range, which
        // lets 0 stand for "not given" in the checks after the loop. The smallest record limit, 4
        // bytes, is one cs16 sample.
        static const number_option kNumbers[] = {
            {SAMPLE_RATE_OPTION, "--sample-rate", 1e3, 1e8},
            {FREQUENCY_OPTION, "--frequency", 1e6, 1e11},
            {GAIN_OPTION, "--gain", -50, 100},
            {PPM_OPTION, "--ppm", -1000, 1000},
            {RECORD_IQ_LIMIT_OPTION, "--record-iq-limit", 4, 1e15},
        };
        // The result is dereferenced unchecked, so each option that shares this case must have a
        // row in the table.
        const number_option& n = *std::find_if(std::begin(kNumbers), std::end(kNumbers),
                                               [c](const number_option& o) { return o.id == c; });
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // would look like a failure.
        errno = 0;
        const double v = std::strtod(optarg, &end);
        // Refuses an empty value, trailing text such as "2.4M", and numbers too large for a
        // double. The range test is written as a negation so that "nan", for which every
        // comparison is false, is refused too.
        if (end == optarg || *end != '\0' || errno != 0 || !(v >= n.low && v <= n.high))
          return Error(std::string(n.name) + " '" + optarg + "': give a number from " +
                       FormatNumber(n.low) + " to " + FormatNumber(n.high));
        if (c == SAMPLE_RATE_OPTION) options.iq.sample_rate = v;
        if (c == FREQUENCY_OPTION) options.iq.frequency_hz = v;
        // The gain is an optional because 0 dB is a valid setting; no value leaves the gain to the
        // device.
        if (c == GAIN_OPTION) options.iq.gain_db = v;
        if (c == PPM_OPTION) options.iq.ppm = v;
        // A fraction is cut off: 1000.7 becomes 1000. The upper limit of 1e15 fits easily in 64
        // bits.
        if (c == RECORD_IQ_LIMIT_OPTION) options.iq.record_limit = static_cast<uint64_t>(v);
        break;
      }
      case 'o':
        options.output_dir = optarg;
        break;
      case 's':
        options.stats_file = optarg;
        break;
      case 'h':
        // Ends parsing at once: later arguments are not looked at, but a mistake before --help is
        // still reported first.
        return cli_outcome<decode_options>::Exit(Usage());
      case VERSION_OPTION:
        return cli_outcome<decode_options>::Exit(std::string(PROGRAM_NAME) + " " + LRIT_VERSION +
                                                 "\n");
      case VCID_OPTION: {
        const std::optional<channel_set> channels = ParseChannelList(optarg);
        if (!channels)
          return Error("--vcid '" + std::string(optarg) +
                       "': give channels 0 to 62 as a list such as 0,2-5");
        options.channels = *channels;
        break;
      }
      case THREADS_OPTION: {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        // "4x" fails because `end` stops at the x, an empty value because `end` never moves, and 0
        // or 65 by the range.
        if (end == optarg || *end != '\0' || errno != 0 || n < 1 || n > kMaxThreads)
          return Error("--threads '" + std::string(optarg) +
                       "': give a number of threads from 1 to " + std::to_string(kMaxThreads));
        // Without this option the count stays as it was, and a count that is not positive makes
        // the run settings use one thread per core.
        options.threads = static_cast<int>(n);
        break;
      }
      case SUBSCRIBE_OPTION:
        options.subscribe = optarg;
        break;
      case UDP_OPTION:
        options.udp = optarg;
        break;
      case IMAGES_OPTION:
        options.images_dir = optarg;
        break;
      case SYNC_OPTION:
        options.sync = true;
        break;
      case KEYS_OPTION:
        // Only remembered here: --key-mac may come before or after --keys, so the file is read
        // once the loop has seen both.
        keys_file = optarg;
        break;
      case KEY_MAC_OPTION:
        key_mac = optarg;
        break;
      case HTTP_OPTION:
        options.http = optarg;
        break;
      case NO_INPUT_OPTION:
      case STALLED_OPTION: {
        const std::optional<double> seconds = ParseLinkSeconds(optarg);
        if (!seconds)
          return Error(std::string(c == NO_INPUT_OPTION ? "--no-input-after" : "--stalled-after") +
                       " '" + optarg + "': give a number of seconds from 1 to 10000000");
        (c == NO_INPUT_OPTION ? options.link.no_input_seconds : options.link.stalled_seconds) =
            *seconds;
        break;
      }
      case ':':
        // A value can be missing only at the end of the line, so the word just before optind is
        // the option that lacks it.
        return Error("option '" + std::string(argv[optind - 1]) + "' needs a value");
      default:
        return Error("unknown option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  // getopt_long has moved the arguments that are not options to the end of argv, in their order,
  // so from optind on they are the recordings.
  options.recordings.assign(argv + optind, argv + argc);
  // The key file is read now, so that a wrong one ends the run before anything is written.
  Result<KeySet> keys = KeysFromOptions(keys_file, key_mac);
  if (!keys.ok()) return Error(keys.why());
  options.keys = std::move(keys.value());
  // Waits for the end of the loop, since the configuration is worked out from all the product
  // options together.
  if (const Status s = products::ResolveProductConfig(options.products, options.product_config);
      !s.ok())
    return Error(s.why());
  // Comes before the checks on inputs, so the configuration can be printed without naming a
  // recording.
  if (options.products.print_config)
    return cli_outcome<decode_options>::Exit(products::ConfigText(options.product_config));

  // An empty string counts as not given, for --iq as for --sdr.
  options.samples = !options.iq.path.empty() || !options.iq.sdr.empty();
  if (options.samples) {
    if (!options.iq.path.empty() && !options.iq.sdr.empty())
      return Error("--iq and --sdr cannot be used together");
    if (options.subscribe != nullptr || options.udp != nullptr || !options.recordings.empty() ||
        format_given)
      return Error(std::string(!options.iq.path.empty() ? "--iq" : "--sdr") +
                   " is the input: it takes no recordings, --subscribe, --udp or --format");
    // Must come before the rate check, which reads the downlink's symbol rate through this
    // pointer.
    if (options.downlink == nullptr)
      return Error("samples need --downlink: goes-hrit, gk2a-lrit or goes-lrit");
    if (options.iq.sample_rate == 0) return Error("samples need --sample-rate HZ");
    const double per_symbol = options.iq.sample_rate / options.downlink->symbol_rate;
    // For a downlink of 300000 symbols/s, a rate of 2400000 gives 8 samples a symbol and passes,
    // while 500000 gives about 1.67 and is refused.
    if (per_symbol < 2 || per_symbol > 24)
      return Error("--sample-rate " + FormatNumber(options.iq.sample_rate) + " gives " +
                   FormatNumber(per_symbol) + " samples a symbol of " + options.downlink->name +
                   ": give 2 to 24");
    if (!options.iq.sdr.empty() && options.iq.frequency_hz == 0)
      return Error("--sdr needs --frequency HZ");
    // IqReader is handed only the `iq` part of the options, so the downlink is copied into it.
    options.iq.downlink = options.downlink;
    // The default is filled in only now: until here 0 means that the option was not given, which
    // the branch below relies on to catch a limit without --iq or --sdr.
    if (options.iq.record_limit == 0) options.iq.record_limit = 1000000000;
    // The run creates the channel decoder only when `soft` is set, and the samples' reader takes
    // it by reference, so samples must turn it on.
    options.soft = true;
  } else if (options.iq.sample_rate != 0 || options.iq.frequency_hz != 0 ||
             options.iq.gain_db || options.iq.ppm != 0 || options.iq.bias_tee ||
             !options.iq.record.empty() || options.iq.record_limit != 0) {
    // With no sample input, a value that differs from its default shows that one of these options
    // was given; it is refused rather than silently ignored.
    return Error("the sample and device options are for --iq or --sdr");
  }
  // Has to return before the recordings are looked at: the list is empty here, and standard input
  // would be added as a second input or a terminal reported as an error.
  if (options.samples) return cli_outcome<decode_options>::Run(std::move(options));
  // Samples have already returned, so `soft` can only come from --format soft at this point.
  if (!options.soft && (options.downlink != nullptr || options.record != nullptr))
    return Error(std::string(options.downlink != nullptr ? "--downlink" : "--record") +
                 " is for soft symbols: add --format soft");
  if (options.subscribe != nullptr || options.udp != nullptr) {
    if (options.subscribe != nullptr && options.udp != nullptr)
      return Error("--subscribe and --udp cannot be used together");
    if (!options.recordings.empty())
      return Error("a live stream (--subscribe, --udp) takes no recordings");
    if (options.soft && options.udp != nullptr)
      return Error("--format soft takes soft symbols from recordings or --subscribe, not --udp");
    // Refuses "--format auto" as well, since format_given is set for any value; soft passes
    // because message sizes cannot tell that a stream carries soft symbols.
    if (format_given && !options.soft)
      return Error("--format is for recordings: a live stream's message sizes tell its format");
    // Returns before standard input is added as a recording, since a live stream has an empty list
    // too.
    return cli_outcome<decode_options>::Run(std::move(options));
  }
  if (options.recordings.empty()) {
    // Without a recording, a pipe or redirected file on standard input is read, but a terminal
    // gets the usage lines instead of a program that seems to hang waiting for typed input.
    if (isatty(STDIN_FILENO) == 1) {
      // The usage lines go between the message and the hint.
      std::string usage = kUsageLine;
      // Error puts a newline before its hint, so keeping this one would leave a blank line between
      // them.
      usage.pop_back();
      return Error("no recording given\n" + usage);
    }
    options.recordings.push_back("-");
  }
  int from_stdin = 0;
  for (const char* r : options.recordings) from_stdin += std::strcmp(r, "-") == 0;
  // The first reader would use up standard input and leave nothing for the second. Each "-" adds
  // one to the count; the same file named twice is allowed.
  if (from_stdin > 1) return Error("standard input ('-') can be read only once");
  return cli_outcome<decode_options>::Run(std::move(options));
}

// --sync can only add to what the input decides: without it a live input still syncs, and there is
// no way here to turn that off.
bool SyncWanted(const decode_options& options) { return options.sync || LiveInput(options); }

// Looks at the file system on each call, not at parse time. Expects options that
// ParseDecodeOptions has completed, where standard input already stands in the list as "-" when no
// recording was named.
bool LiveInput(const decode_options& options) {
  if (options.subscribe != nullptr || options.udp != nullptr || !options.iq.sdr.empty())
    return true;
  // A copy, so that the --iq path can be judged by the same rules without changing the options.
  std::vector<const char*> paths = options.recordings;
  if (!options.iq.path.empty()) paths.push_back(options.iq.path.c_str());
  for (const char* path : paths) {
    struct stat st;
    // "-" is not a file name, so the open descriptor is asked instead. What it is connected to
    // decides: "lrit-decode < file" counts as a recording, while "cat file | lrit-decode" counts
    // as live.
    const int looked =
        std::strcmp(path, "-") == 0 ? fstat(STDIN_FILENO, &st) : stat(path, &st);
    // What cannot be looked at cannot be read either: its open fails in its turn.
    if (looked == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
      return true;
  }
  // One live path among several recordings is enough for true; this is reached only when none was
  // found.
  return false;
}

}  // namespace lrit
