// lrit-products: products from LRIT files already on disk, as lrit-decode --products makes
// them while decoding, and again over an archive. Files are taken in the order given; a
// folder's files, those of its subfolders too, in the order of their header times (the
// stream's order), so that a partial image is told as it would have been live.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/cli.h"
#include "products/identify.h"
#include "products/maker.h"
#include "products/options.h"
#include "report/summary.h"

namespace lrit::products {
namespace {

constexpr const char* kProgram = "lrit-products";
// Product options take a run of values from here, which must stay clear of 'h' (104) and
// VERSION_OPTION (512). Starting at 256 also keeps them apart from any single-character option.
constexpr int kFirstProductOption = 256;
enum own_option : int { HELP_OPTION = 'h', VERSION_OPTION = 512 };

struct options {
  product_options products;
  std::vector<std::string> paths;
};

std::string Usage() {
  return std::string("Usage: lrit-products --products DIR [OPTION]... PATH...\n"
                     "\n"
                     "Makes products from rebuilt LRIT files on disk, as lrit-decode --products\n"
                     "does while decoding: images put together from their segments (partial ones\n"
                     "with their missing rows black), each with a sidecar JSON, laid out by\n"
                     "satellite, region, channel and UTC time. PATH is a file or a folder; a\n"
                     "folder's files and those of its subfolders (8 deep at most; hidden names\n"
                     "and symbolic links left out) are taken in the order of their header\n"
                     "times, files named on the line in the order given. Run again into the\n"
                     "same DIR, each product is written again in its place, and an image an\n"
                     "earlier run left partial takes the segments that run had (listed in its\n"
                     "sidecar) with the ones found now.\n"
                     "\n") +
         ProductOptionsHelp() +
         "\n"
         "  -h, --help               show this text\n"
         "      --version            show the version\n"
         "\n"
         "Each product written is named on standard output, problems on standard error,\n"
         "and a summary follows. Exit status: 0 when every product was written; 1 when no\n"
         "LRIT file was found, a file could not be read or a product not written; 2 for a\n"
         "usage error, a settings file that cannot be read or a products folder that\n"
         "cannot be made.\n";
}

cli_outcome<options> Error(const std::string& what) {
  return cli_outcome<options>::UsageError(std::string(kProgram) + ": " + what + "\nTry '" +
                                          kProgram + " --help'.\n");
}

// Reads the line from left to right and stops at the first option that is wrong or ends the
// program, so --help after a bad value is not reached.
cli_outcome<options> Parse(int argc, char** argv) {
  std::vector<option> table = ProductLongOptions(kFirstProductOption);
  table.push_back({"help", no_argument, nullptr, HELP_OPTION});
  table.push_back({"version", no_argument, nullptr, VERSION_OPTION});
  // getopt_long finds the end of the table by this all-zero entry.
  table.push_back({nullptr, 0, nullptr, 0});
  options o;
  // Silences getopt's own messages, as Error words them here. The leading ':' in the option string
  // below makes a missing argument come back as ':' instead of '?', so the two mistakes get
  // different texts.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, ":h", table.data(), nullptr);
    if (c == -1) break;
    if (IsProductOption(c, kFirstProductOption)) {
      if (Status s = TakeProductOption(c, kFirstProductOption, optarg, o.products); !s.ok()) {
        return Error(s.why());
      }
      continue;
    }
    switch (c) {
      case HELP_OPTION: return cli_outcome<options>::Exit(Usage());
      case VERSION_OPTION:
        return cli_outcome<options>::Exit(std::string(kProgram) + " " + LRIT_VERSION + "\n");
      case ':': return Error("option '" + std::string(argv[optind - 1]) + "' needs a value");
      default: return Error("unknown option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  // getopt_long by default moves plain arguments behind the options, so the paths are what remains
  // from optind on, still in the order given.
  o.paths.assign(argv + optind, argv + argc);
  // Comes before the two checks below because printing the settings needs neither a folder nor
  // paths.
  if (o.products.print_config) return cli_outcome<options>::Run(std::move(o));
  if (o.products.dir.empty()) return Error("--products DIR is needed: where the products go");
  if (o.paths.empty()) return Error("no file or folder given");
  return cli_outcome<options>::Run(std::move(o));
}

// Whether `bytes` start as an LRIT primary header does: type 0, length 16.
bool LooksLikeLrit(const header_area& area) {
  // The two length bytes are big-endian, so 0 and 16 make 16. The size test must come first to
  // keep the indexing in bounds.
  return area.bytes.size() >= 3 && area.bytes[0] == 0 && area.bytes[1] == 0 && area.bytes[2] == 16;
}

// Milliseconds, to match the header times, though only whole seconds are kept. Gives 0 when stat
// fails, without reporting it.
int64_t ModifiedMs(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) * 1000 : 0;
}

// How deep below a folder given its files are looked for: an archive's year/month/day
// and satellite folders, with room to spare, never a loop of folders.
constexpr int kMaxDepth = 8;

// A folder's LRIT files, its subfolders' too, by header time, then name; other files,
// hidden names, symbolic links and the products folder (`skip`, when it lies inside)
// left out.
std::vector<std::string> FolderFiles(const std::string& dir, const std::filesystem::path& skip,
                                     bool& failed) {
  namespace fs = std::filesystem;
  std::vector<std::tuple<int64_t, std::string>> found;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    const fs::file_status status = it->symlink_status(kind);
    if (name.empty() || name[0] == '.' || kind || fs::is_symlink(status)) {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(status)) {
      std::error_code same;
      if (it.depth() + 1 >= kMaxDepth || (!skip.empty() && fs::equivalent(it->path(), skip, same))) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::string path = it->path().string();
    Result<header_area> area = ReadHeaderArea(path);
    if (!area.ok() || !LooksLikeLrit(area.value())) continue;
    found.emplace_back(Identify(area.value(), ModifiedMs(path)).time_ms, path);
  }
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, dir.c_str(), error.message().c_str());
    failed = true;
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [time, path] : found) paths.push_back(std::move(path));
  return paths;
}

// Handed to StartProducts as its output function: problems go to standard error with the program's
// name, other lines to standard output as they are.
void Print(bool problem, const std::string& line) {
  std::fprintf(problem ? stderr : stdout, "%s%s\n", problem ? "lrit-products: " : "", line.c_str());
}

int Run(const options& o) {
  products_config config;
  if (Status s = ResolveProductConfig(o.products, config); !s.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, s.why().c_str());
    return USAGE_ERROR_STATUS;
  }
  if (o.products.print_config) {
    std::fputs(ConfigText(config).c_str(), stdout);
    return 0;
  }
  // What is found, before anything is made: a run that finds no LRIT file says so.
  bool failed = false;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  size_t lrit_files = 0;
  std::error_code error;
  const std::filesystem::path skip = std::filesystem::absolute(o.products.dir, error);
  for (const std::string& path : o.paths) {
    if (std::filesystem::is_directory(path, error)) {
      folders.push_back(path);
      for (std::string& file : FolderFiles(path, skip, failed)) {
        files.push_back(std::move(file));
        ++lrit_files;
      }
    } else {
      Result<header_area> area = ReadHeaderArea(path);
      if (area.ok() && LooksLikeLrit(area.value())) ++lrit_files;
      files.push_back(path);
    }
  }
  if (lrit_files == 0) {
    std::fprintf(stderr, "%s: no LRIT file found in %s\n", kProgram,
                 o.paths.size() == 1 ? ("'" + o.paths.front() + "'").c_str()
                                     : "the files and folders given");
    return 1;
  }
  std::unique_ptr<ProductOutput> products = StartProducts(config, o.products.dir, Print);
  if (!products) return USAGE_ERROR_STATUS;
  ProductMaker& maker = products->maker();
  // An earlier run's partial images take their segments from the folders given.
  for (const std::string& folder : folders) maker.AllowSources(folder);
  // Files on disk, maybe copied without their modification times: a minute of products
  // is one of the headers' times.
  maker.BoundByHeaderTimes();
  for (const std::string& file : files) maker.Add(file, ModifiedMs(file));
  if (!products->Finish()) failed = true;
  const product_counts n = products->Figures();
  std::fprintf(stderr, "%s: products: %s\n", kProgram,
               ProductsLine(n).c_str());
  return failed || n.failed > 0 ? 1 : 0;
}

}  // namespace
}  // namespace lrit::products

int main(int argc, char** argv) {
  const auto command = lrit::products::Parse(argc, argv);
  // Help, version and usage errors end here; `options` is used only when the action is run.
  if (command.action != lrit::cli_action::run) return lrit::EndProgram(command);
  return lrit::products::Run(command.options);
}
