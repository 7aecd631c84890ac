#include "decode/options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "decode/program.h"
#include "files/files.h"

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: %s [--format units|vcdu|cadu] [--output-dir DIR] RECORDING...\n"
               "\n"
               "Rebuilds the LRIT files carried by recorded downlink frames, exactly as the\n"
               "capture program does live, and decompresses Rice-compressed image data.\n"
               "The recordings are read in the order given, as one stream of frames.\n"
               "\n"
               "Options:\n"
               "  --format units   back-to-back 1024-byte units as the receiver delivers them\n"
               "                   (default)\n"
               "  --format vcdu    back-to-back 892-byte VCDUs, as SDR front-ends record them\n"
               "  --format cadu    back-to-back 1024-byte CADUs: sync marker 1A CF FC 1D, then\n"
               "                   the derandomised, error-corrected VCDU\n"
               "  --output-dir DIR write the files into DIR (must exist; default: current\n"
               "                   directory)\n"
               "  --stats FILE     write the summary's figures and the damaged files to FILE\n"
               "                   as JSON: every few seconds while decoding, and at the end\n"
               "  --help           show this text\n"
               "\n"
               "Each file that lost data on the way is named on standard error, and a summary\n"
               "follows at the end. Exit status: 0 when every recording was read and every\n"
               "file written, none damaged; 3 the same, but some files are damaged; 1 when a\n"
               "file (or the --stats file) could not be written or a recording could not be\n"
               "read to its end; 2 when nothing was decoded (usage error, missing output\n"
               "directory, recording or --stats file that cannot be opened).\n",
               kProgram);
}

int ParseOptions(int argc, char** argv, Options& options) {
  static const option kOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"output-dir", required_argument, nullptr, 'o'},
      {"stats", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'f':
        options.format = FindFormat(optarg);
        if (options.format == nullptr) {
          std::fprintf(stderr, "%s: unknown format '%s' (use units, vcdu or cadu)\n", kProgram,
                       optarg);
          return 2;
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
      default:
        if (optopt != 0 && optopt != '?')
          std::fprintf(stderr, "%s: option '%s' needs a value\n", kProgram, argv[optind - 1]);
        else
          std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[optind - 1]);
        std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
        return 2;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no recording given\n", kProgram);
    std::fprintf(stderr, "Usage: %s [--format units|vcdu|cadu] [--output-dir DIR] RECORDING...\n",
                 kProgram);
    return 2;
  }
  options.recordings.assign(argv + optind, argv + argc);
  return -1;
}

bool UseOutputDirectory(const char* dir) {
  struct stat st;
  if (stat(dir, &st) != 0) {
    if (errno == ENOENT)
      std::fprintf(stderr, "%s: output directory '%s' does not exist\n", kProgram, dir);
    else
      std::fprintf(stderr, "%s: output directory '%s': %s\n", kProgram, dir,
                   std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: output directory '%s' is not a directory\n", kProgram, dir);
    return false;
  }
  output_directory = dir;
  return true;
}
