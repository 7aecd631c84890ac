// The programs that make products, run as a user runs them: lrit-products on files and
// folders, lrit-decode --products on a generated recording and on the real GK-2A one, the
// settings printed and read back (and settings files that cannot be used refused), and the
// exit status when a product cannot be written.
#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <zip.h>

#include <map>

#include <nlohmann/json.hpp>

#include "products/config.h"
#include "products/identify.h"
#include "products/layout.h"
#include "tests/products/goes_files.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"
#include "tests/products/station_handlers.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The printed settings read back give the same settings; an option wins over the file; a
// wrong value is a usage error.
TEST(ProductsProgram, PrintedSettingsReadBackTheSame) {
  output_sandbox box("lrit-products-config");
  process defaults(LRIT_PRODUCTS_PATH, {"--print-config"}, box.root(), {});
  ASSERT_EQ(defaults.ExitCode(60), 0) << defaults.errors();
  const std::string text = defaults.output();
  EXPECT_NE(text.find("layout"), std::string::npos) << text;
  const fs::path file = box.input() / "products.toml";
  WriteBytes(file, Bytes(text.begin(), text.end()));
  process again(LRIT_PRODUCTS_PATH, {"--products-config", file.string(), "--print-config"}, box.root(), {});
  ASSERT_EQ(again.ExitCode(60), 0) << again.errors();
  EXPECT_EQ(again.output(), text);

  process changed(LRIT_DECODE_PATH, {"--products-config", file.string(), "--product-downscale", "4", "--print-config"},
                  box.root(), {});
  ASSERT_EQ(changed.ExitCode(60), 0) << changed.errors();
  EXPECT_NE(changed.output(), text);
  EXPECT_NE(changed.output().find("downscale = 4"), std::string::npos) << changed.output();
  process bounds(LRIT_PRODUCTS_PATH,
                 {"--products-config", file.string(), "--product-min-pixels", "256", "--product-max-per-minute", "0",
                  "--product-max-zip-members", "7", "--print-config"},
                 box.root(), {});
  ASSERT_EQ(bounds.ExitCode(60), 0) << bounds.errors();
  for (const char* line : {"\nmin_image_pixels = 256\n", "\nmax_products_per_minute = 0\n", "\nmax_zip_members = 7\n"}) {
    EXPECT_NE(bounds.output().find(line), std::string::npos) << line << bounds.output();
  }

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--product-downscale", "0", "--print-config"},
        std::vector<std::string>{"--product-layout", "{nope}.{ext}", "--print-config"},
        std::vector<std::string>{"--product-ir-gradient", "300:#ffffff,200:#000000", "--print-config"},
        std::vector<std::string>{"--product-min-pixels", "0", "--print-config"},
        std::vector<std::string>{"--product-max-per-minute", "-1", "--print-config"},
        std::vector<std::string>{"--product-max-zip-members", "many", "--print-config"}}) {
    process bad(LRIT_PRODUCTS_PATH, wrong, box.root(), {});
    EXPECT_EQ(bad.ExitCode(60), 2) << wrong[0];
    EXPECT_NE(bad.errors().find(wrong[0]), std::string::npos) << bad.errors();
  }
}

// Settings files shaped to make the TOML parser recurse without end (a key of 40,000 dotted
// parts overflowed its stack), and a FIFO in place of one: both programs end with exit
// status 2 and the reason, naming the file, before anything is made.
TEST(ProductsProgram, SettingsFilesThatCannotBeUsedEndInAReasonNotACrash) {
  output_sandbox box("lrit-products-bad-config");
  std::string dotted = "a";
  for (int i = 1; i < 40000; ++i) dotted += ".a";
  std::string tables;
  for (int i = 0; i < 20000; ++i) tables += "{a=";
  tables += "1" + std::string(20000, '}');
  const struct {
    const char* name;      // input: the file's name
    std::string text;      // input
    const char* reason;    // expected: the rest of the reason
  } files[] = {
      {"dotted.toml", dotted + " = 1\n", " (line 1): a dotted key of more than 16 parts"},
      {"header.toml", "[" + dotted + "]\n", " (line 1): a dotted key of more than 16 parts"},
      {"lists.toml", "x = " + std::string(40000, '[') + std::string(40000, ']') + "\n",
       " (line 1): lists or tables nested more than 16 deep"},
      {"tables.toml", "# inline tables\nx = " + tables + "\n",
       " (line 2): lists or tables nested more than 16 deep"},
      {"fifo.toml", "", ": is a FIFO, not a config file"},
  };
  WriteBytes(box.input() / "a.lrit", Bytes(16, 0));
  for (const auto& f : files) {
    const fs::path path = box.root() / f.name;
    if (f.text.empty()) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      WriteBytes(path, Bytes(f.text.begin(), f.text.end()));
    }
    const struct {
      const char* program;
      std::vector<std::string> args;
    } runs[] = {
        {LRIT_PRODUCTS_PATH, {"--products-config", path.string(), "--products",
                              (box.out() / "products").string(), box.input().string()}},
        {LRIT_DECODE_PATH, {"--products-config", path.string(), "--products",
                            (box.out() / "products").string(), "-o", (box.out() / "files").string(),
                            (box.input() / "a.lrit").string()}},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(run.program) + " " + f.name);
      process p(run.program, run.args, box.root(), {});
      EXPECT_EQ(p.ExitCode(60), 2) << p.errors();
      EXPECT_NE(p.errors().find(path.string() + f.reason), std::string::npos) << p.errors();
      EXPECT_FALSE(fs::exists(box.out() / "products"));
      EXPECT_FALSE(fs::exists(box.out() / "files"));
    }
  }
}

// A recording made by the generator: two segments of a GOES-R-like image and a text file
// through lrit-decode --products; the products, the summary line and --stats count them.
TEST(ProductsProgram, DecodeMakesProductsWhileDecoding) {
  output_sandbox box("lrit-decode-products");
  lritgen::Multiplexer mux;
  uint16_t seq = 0;
  uint16_t counter = 0;
  for (int s = 0; s < 2; ++s) {
    const Bytes file = AbiSegment(11, s, 2, 64, 8, "2019-03-01T19:00:31.0Z", 14, static_cast<uint8_t>(60 + s));
    for (const Bytes& p : lritgen::PacketizeFile(file, 100, seq, counter++)) mux.Add(1, p);
  }
  const std::string text = "A message for the station.\n";
  const Bytes message = lritgen::LritFile(2, {lritgen::Annotation("MESSAGE.lrit"), TimeStamp(22339, 68431000)},
                                          Bytes(text.begin(), text.end()));
  for (const Bytes& p : lritgen::PacketizeFile(message, 200, seq, counter++)) mux.Add(2, p);
  const fs::path recording = box.input() / "goes.units";
  WriteBytes(recording, lritgen::Concat(mux.DrainAll()));

  const fs::path products = box.out() / "products";
  const fs::path stats = box.root() / "stats.json";
  process decode(LRIT_DECODE_PATH,
                 {"-o", (box.out() / "files").string(), "--products", products.string(), "--stats",
                  stats.string(), recording.string()},
                 box.root(), {});
  ASSERT_EQ(decode.ExitCode(120), 0) << decode.errors();
  const fs::path stem = products / "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z";
  EXPECT_TRUE(fs::exists(stem.string() + ".png")) << decode.errors();
  EXPECT_TRUE(fs::exists(stem.string() + ".json"));
  // A text keeps its annotation's name, the time in its folder.
  EXPECT_EQ(ReadText(products / "unknown/unknown/text/2019-03-01/MESSAGE.txt"), text)
      << decode.errors();
  EXPECT_NE(decode.errors().find("products: 2 written (0 partial, 0 written again)"), std::string::npos)
      << decode.errors();
  std::ifstream in(stats);
  const json figures = json::parse(in);
  EXPECT_EQ(figures["products"]["written"], 2);
  EXPECT_EQ(figures["products"]["failed"], 0);
}

// A recording of 3,000 one-pixel images (a couple of hundred kilobytes) through
// lrit-decode --products: none becomes a product, the run is not failed, and the summary,
// --stats and one line at the start and one at the end tell how many were left out.
TEST(ProductsProgram, RecordingOfTinyImagesMakesNoProducts) {
  output_sandbox box("lrit-decode-tiny");
  lritgen::Multiplexer mux;
  uint16_t seq = 0;
  uint16_t counter = 0;
  for (int i = 0; i < 3000; ++i) {
    const Bytes file = AbiSegment(2000 + i, 0, 1, 1, 1, "2019-03-01T19:00:31.0Z", 14, 9);
    for (const Bytes& p : lritgen::PacketizeFile(file, 100, seq, counter++)) mux.Add(1, p);
  }
  const fs::path recording = box.input() / "tiny.units";
  WriteBytes(recording, lritgen::Concat(mux.DrainAll()));
  const fs::path products = box.out() / "products";
  const fs::path stats = box.root() / "stats.json";
  process decode(LRIT_DECODE_PATH,
                 {"-o", (box.out() / "files").string(), "--products", products.string(), "--stats",
                  stats.string(), recording.string()},
                 box.root(), {});
  ASSERT_EQ(decode.ExitCode(120), 0) << decode.errors();
  for (const auto& e : fs::recursive_directory_iterator(products)) {
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
  EXPECT_EQ(Count(decode.errors(), "min_image_pixels"), 1u) << decode.errors();
  EXPECT_NE(decode.errors().find("left out: 3000 images of fewer than 16 pixels"), std::string::npos)
      << decode.errors();
  EXPECT_NE(decode.errors().find("0 skipped, 3000 left out by the bounds, 0 failed"), std::string::npos)
      << decode.errors();
  std::ifstream in(stats);
  const json figures = json::parse(in);
  EXPECT_EQ(figures["products"]["left_out"], 3000);
  EXPECT_EQ(figures["products"]["written"], 0);
}

// The bound of products a minute while decoding: a recording read far faster than it was
// broadcast is bounded by its headers' times (three texts a minute apart: all written);
// the same bytes coming live through a FIFO by when they came (all in one minute: one).
TEST(ProductsProgram, ProductsAMinuteOfARecordingGoByItsHeaders) {
  lritgen::Multiplexer mux;
  uint16_t seq = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "NOTICE" + std::to_string(i) + ".TXT";
    const Bytes file = lritgen::LritFile(
        2, {lritgen::Annotation(name), TimeStamp(22339, 68431000 + static_cast<uint32_t>(i) * 61000)},
        Bytes{'h', 'i'});
    for (const Bytes& p : lritgen::PacketizeFile(file, 100, seq, static_cast<uint16_t>(i))) mux.Add(1, p);
  }
  const Bytes units = lritgen::Concat(mux.DrainAll());
  for (const bool live : {false, true}) {
    output_sandbox box(live ? "lrit-decode-rate-live" : "lrit-decode-rate-recording");
    const fs::path input = box.input() / (live ? "feed" : "notes.units");
    if (live) {
      ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    } else {
      WriteBytes(input, units);
    }
    const fs::path products = box.out() / "products";
    process decode(LRIT_DECODE_PATH,
                   {"-f", "units", "-o", (box.out() / "files").string(), "--products",
                    products.string(), "--product-max-per-minute", "1", input.string()},
                   box.root(), {});
    if (live) {
      const int writer = open(input.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, units.data(), units.size()), static_cast<ssize_t>(units.size()));
      close(writer);
    }
    ASSERT_EQ(decode.ExitCode(120), 0) << decode.errors();
    EXPECT_NE(decode.errors().find(live ? "products: 1 written" : "products: 3 written"),
              std::string::npos)
        << live << decode.errors();
    EXPECT_EQ(decode.errors().find(" left out by the bounds") != std::string::npos, live)
        << decode.errors();
  }
}

// The real GK-2A recording: its images are encrypted, so without keys each segment is
// told as encrypted (besides file output's one line per image for the missing key) and no
// picture is written; its files' headers still lay them out by their names and time stamps.
TEST(ProductsProgram, EncryptedGk2aRecordingWritesNoGarbage) {
  const fs::path recording = fs::path(LRIT_TEST_DATA_DIR) / "gk2a-lrit-20190722.vcdu";
  output_sandbox box("lrit-decode-gk2a-products");
  const fs::path files = box.out() / "files";
  const fs::path products = box.out() / "products";
  const fs::path stats = box.root() / "stats.json";
  process decode(LRIT_DECODE_PATH,
                 {"-o", files.string(), "--products", products.string(), "--stats", stats.string(),
                  recording.string()},
                 box.root(), {});
  ASSERT_EQ(decode.ExitCode(120), 0) << decode.errors();
  EXPECT_EQ(Count(decode.errors(), "skipped: encrypted"), 40u) << decode.errors();
  for (const auto& e : fs::recursive_directory_iterator(products)) {
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
  std::ifstream in(stats);
  EXPECT_EQ(json::parse(in)["products"]["skipped"], 40);

  const fs::path first = files / "IMG_FD_047_IR105_20190722_075006_01.lrit";
  const auto area = lrit::products::ReadHeaderArea(first.string());
  ASSERT_TRUE(area.ok()) << area.why();
  const auto id = lrit::products::Identify(area.value(), 0);
  EXPECT_EQ(lrit::products::TimeSourceName(id.source), std::string("time stamp"));
  EXPECT_EQ(lrit::products::ExpandLayout(lrit::products::products_config{}.layout, id, "png"),
            "gk2a/fd/ir105/2019-07-22/GK2A_FD_IR105_20190722T075006Z.png");
}

// A product that cannot be written (a file stands where its folder should be) is told and
// makes the exit status 1; a folder's files are all taken.
TEST(ProductsProgram, ProductNotWrittenExits1) {
  output_sandbox box("lrit-products-failure");
  for (int s = 0; s < 2; ++s) {
    WriteBytes(box.input() / ("seg" + std::to_string(s) + ".lrit"),
               AbiSegment(12, s, 2, 16, 4, "2019-03-01T19:00:31.0Z", 14, 5));
  }
  WriteBytes(box.out() / "goes16", Bytes{'x'});
  process products(LRIT_PRODUCTS_PATH, {"--products", box.out().string(), box.input().string()}, box.root(), {});
  EXPECT_EQ(products.ExitCode(60), 1) << products.errors();
  EXPECT_NE(products.errors().find("goes16"), std::string::npos) << products.errors();
  EXPECT_NE(products.errors().find("1 failed"), std::string::npos) << products.errors();

  fs::remove(box.out() / "goes16");
  process again(LRIT_PRODUCTS_PATH, {"--products", box.out().string(), box.input().string()}, box.root(), {});
  EXPECT_EQ(again.ExitCode(60), 0) << again.errors();
  EXPECT_NE(again.output().find("2 of 2 segments"), std::string::npos) << again.output();
}


// Every regular file below `dir`, relative to it, with its bytes.
std::map<std::string, Bytes> FilesBelow(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
  }
  return files;
}

// lrit-products with no file larger than `limit` bytes: a write past it fails with
// EFBIG ("File too large"), as a full disk fails a write.
std::function<void()> FileSizeLimit(rlim_t limit) {
  return [limit] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit bound = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &bound);
  };
}

// A disk that fills while a product is written: the first picture goes out whole and a
// later file of the same product (the sidecar, the largest) cannot be. Nothing of the
// product is left under its names nor under temporary ones, the message names the
// product, its cause and the file, the product counts once as failed; a product written
// before in that folder stays as it was. A zip's members are products of their own: the
// one that cannot be written fails alone.
TEST(ProductsProgram, FullDiskLeavesProductsWholeOrAbsent) {
  output_sandbox box("lrit-products-full");
  WriteBytes(box.input() / "ir.lrit", AbiSegment(51, 0, 1, 64, 64, "2019-03-01T19:00:31.0Z", 14, 5));
  const fs::path whole = box.root() / "whole";
  process first(LRIT_PRODUCTS_PATH, {"--products", whole.string(), box.input().string()}, box.root(), {});
  ASSERT_EQ(first.ExitCode(60), 0) << first.errors();
  const std::map<std::string, Bytes> written = FilesBelow(whole);
  size_t pictures = 0, sidecar = 0;
  for (const auto& [name, bytes] : written) {
    (name.ends_with(".json") ? sidecar : pictures) = std::max(name.ends_with(".json") ? sidecar : pictures, bytes.size());
  }
  ASSERT_EQ(written.size(), 4u) << "picture, enhanced picture, thumbnail, sidecar";
  ASSERT_GT(sidecar, pictures) << "the sidecar must be the file the limit stops";
  const rlim_t limit = pictures + (sidecar - pictures) / 2;

  for (const fs::path& out : {box.root() / "fresh", whole}) {
    process full(LRIT_PRODUCTS_PATH, {"--products", out.string(), box.input().string()}, box.root(), {},
                 FileSizeLimit(limit));
    EXPECT_EQ(full.ExitCode(60), 1) << full.errors();
    const std::string errors = full.errors();
    EXPECT_EQ(Count(errors, ": not written: "), 1u) << errors;
    EXPECT_NE(errors.find("goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z: not written: "),
              std::string::npos) << errors;
    EXPECT_NE(errors.find("File too large (writing the sidecar)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("1 failed"), std::string::npos) << errors;
    if (out == whole) {
      EXPECT_EQ(FilesBelow(out), written) << "the earlier writing stays whole";
    } else {
      EXPECT_TRUE(FilesBelow(out).empty()) << "no file of the product, no temporary";
    }
  }

  // Three members, the middle one larger than a file may be.
  const fs::path zip_path = box.root() / "members.zip";
  int error = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  const std::string small = "GIF89a", big(limit + 100, 'B');
  for (const auto& [name, bytes] : {std::pair<std::string, const std::string*>{"A.GIF", &small},
                                    {"BIG.GIF", &big}, {"C.GIF", &small}}) {
    zip_source_t* source = zip_source_buffer(z, bytes->data(), bytes->size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, 0), 0) << zip_strerror(z);
  }
  ASSERT_EQ(zip_close(z), 0);
  const fs::path emwin = box.root() / "emwin";
  fs::create_directories(emwin);
  WriteBytes(emwin / "z.lrit",
             lritgen::LritFile(214, {lritgen::Annotation("Z_EMWIN.ZIP"), TimeStamp(22339, 68431000)}, ReadBytes(zip_path)));
  const fs::path members = box.root() / "members";
  process unzip(LRIT_PRODUCTS_PATH, {"--products", members.string(), emwin.string()}, box.root(), {},
                FileSizeLimit(limit));
  EXPECT_EQ(unzip.ExitCode(60), 1) << unzip.errors();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : FilesBelow(members)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"unknown/unknown/emwin/2019-03-01/A.GIF",
                                             "unknown/unknown/emwin/2019-03-01/C.GIF"}))
      << unzip.errors();
  EXPECT_EQ(Count(unzip.errors(), ": not written: "), 1u) << unzip.errors();
  EXPECT_NE(unzip.errors().find("BIG.GIF: not written: "), std::string::npos) << unzip.errors();
  EXPECT_NE(unzip.errors().find("1 failed"), std::string::npos) << unzip.errors();
}

// A folder is taken in the order of its files' header times, not of their names: the
// segments of a full disk named around a later image come before it, so the image is
// whole when the later one moves the stream's clock past the timeout, never partial.
TEST(ProductsProgram, FolderTakenInHeaderTimeOrder) {
  output_sandbox box("lrit-products-order");
  WriteBytes(box.input() / "a0.lrit", AbiSegment(31, 0, 3, 16, 4, "2019-03-01T19:00:31.0Z", 13, 7));
  WriteBytes(box.input() / "b.lrit", AbiSegment(32, 0, 1, 16, 4, "2019-03-01T19:10:31.0Z", 2, 7));
  WriteBytes(box.input() / "c1.lrit", AbiSegment(31, 1, 3, 16, 4, "2019-03-01T19:00:31.0Z", 13, 7));
  WriteBytes(box.input() / "c2.lrit", AbiSegment(31, 2, 3, 16, 4, "2019-03-01T19:00:31.0Z", 13, 7));
  process products(LRIT_PRODUCTS_PATH, {"--products", box.out().string(), box.input().string()}, box.root(), {});
  ASSERT_EQ(products.ExitCode(60), 0) << products.errors();
  EXPECT_NE(products.errors().find("products: 2 written (0 partial, 0 written again)"), std::string::npos)
      << products.errors();
  // Named one by one, in the order given, the later image comes between: partial first.
  process named(LRIT_PRODUCTS_PATH,
                {"--products", (box.root() / "named").string(), (box.input() / "a0.lrit").string(),
                 (box.input() / "b.lrit").string(), (box.input() / "c1.lrit").string(),
                 (box.input() / "c2.lrit").string()},
                box.root(), {});
  ASSERT_EQ(named.ExitCode(60), 0) << named.errors();
  EXPECT_NE(named.errors().find("products: 3 written (1 partial, 1 written again)"), std::string::npos)
      << named.errors();
}

// Every product file below `dir`, relative to it, sorted.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// An archive's folders are descended into, to a bounded depth: the segments of one image
// spread over day folders make one picture; a hidden folder, a symbolic link to a folder
// and a folder deeper than the bound are not looked into, nor is the products folder
// inside the archive (its .lrit copies of unknown files are products, not input).
TEST(ProductsProgram, ArchiveFoldersAreDescendedInto) {
  output_sandbox box("lrit-products-archive");
  const fs::path archive = box.input() / "archive";
  const fs::path day = archive / "2019" / "03" / "01";
  fs::create_directories(day / "late");
  WriteBytes(day / "s0.lrit", AbiSegment(41, 0, 2, 16, 4, "2019-03-01T19:00:31.0Z", 13, 7));
  WriteBytes(day / "late" / "s1.lrit", AbiSegment(41, 1, 2, 16, 4, "2019-03-01T19:00:31.0Z", 13, 7));
  // Images that are not to be found: each would be a channel of its own.
  fs::create_directories(archive / ".cache");
  WriteBytes(archive / ".cache" / "hidden.lrit", AbiSegment(42, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 8, 7));
  const fs::path outside = box.input() / "outside";
  fs::create_directories(outside);
  WriteBytes(outside / "linked.lrit", AbiSegment(43, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 9, 7));
  fs::create_directory_symlink(outside, archive / "link");
  fs::path deep = archive;
  for (int level = 1; level <= 8; ++level) deep /= "d" + std::to_string(level);
  fs::create_directories(deep);
  WriteBytes(deep / "deep.lrit", AbiSegment(44, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 10, 7));
  WriteBytes(deep.parent_path() / "seven.lrit", AbiSegment(45, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 11, 7));
  const fs::path products = archive / "products";
  fs::create_directories(products / "other");
  WriteBytes(products / "other" / "copy.lrit", AbiSegment(46, 0, 1, 16, 4, "2019-03-01T19:00:31.0Z", 12, 7));

  process run(LRIT_PRODUCTS_PATH, {"--products", products.string(), archive.string()}, box.root(), {});
  ASSERT_EQ(run.ExitCode(60), 0) << run.errors();
  EXPECT_NE(run.output().find("2 of 2 segments"), std::string::npos) << run.output();
  for (const char* channel : {"ch13", "ch11"}) {
    EXPECT_TRUE(fs::exists(products / "goes16/fd" / channel)) << channel << "\n" << run.output();
  }
  for (const char* channel : {"ch08", "ch09", "ch10", "ch12"}) {
    EXPECT_FALSE(fs::exists(products / "goes16/fd" / channel)) << channel << "\n" << run.output();
  }
}

// A run that finds no LRIT file among its paths says so and fails, whatever it was
// given: an empty folder, a folder of other files, a file that is not LRIT.
TEST(ProductsProgram, NothingFoundExits1) {
  output_sandbox box("lrit-products-nothing");
  fs::create_directories(box.input() / "empty");
  fs::create_directories(box.input() / "others");
  WriteBytes(box.input() / "others" / "notes.txt", Bytes{'h', 'i'});
  WriteBytes(box.input() / "picture.png", Bytes{0x89, 'P', 'N', 'G'});
  for (const fs::path& path : {box.input() / "empty", box.input() / "others", box.input() / "picture.png"}) {
    SCOPED_TRACE(path.string());
    process run(LRIT_PRODUCTS_PATH, {"--products", (box.root() / "products").string(), path.string()}, box.root(), {});
    EXPECT_EQ(run.ExitCode(60), 1);
    EXPECT_NE(run.errors().find("no LRIT file found"), std::string::npos) << run.errors();
    EXPECT_FALSE(fs::exists(box.root() / "products")) << "nothing made for nothing found";
  }
}

// Run again into the same products folder, each product is written again in its place:
// the same files, told as written again, no copy beside them. And an image a run left
// partial takes, in a later run given only the files that came since, the segments the
// earlier run had (from the same folder): one picture, whole.
TEST(ProductsProgram, ReRunsReplaceAndResume) {
  output_sandbox box("lrit-products-rerun");
  const fs::path files = box.input() / "files";
  fs::create_directories(files);
  for (int s = 0; s < 3; ++s) {
    WriteBytes(files / ("s" + std::to_string(s) + ".lrit"), AbiSegment(51, s, 3, 16, 4, "2019-03-01T19:00:31.0Z", 14, 9));
  }
  const std::string text = "Notice.\n";
  WriteBytes(files / "notice.lrit", lritgen::LritFile(2, {lritgen::Annotation("NOTICE.TXT"), TimeStamp(22339, 68431000)},
                                                      Bytes(text.begin(), text.end())));
  const fs::path products = box.out() / "products";
  process first(LRIT_PRODUCTS_PATH, {"--products", products.string(), files.string()}, box.root(), {});
  ASSERT_EQ(first.ExitCode(60), 0) << first.errors();
  const std::vector<std::string> made = Files(products);
  process second(LRIT_PRODUCTS_PATH, {"--products", products.string(), files.string()}, box.root(), {});
  ASSERT_EQ(second.ExitCode(60), 0) << second.errors();
  EXPECT_EQ(Files(products), made);
  EXPECT_NE(second.errors().find("products: 2 written (0 partial, 2 written again)"), std::string::npos)
      << second.errors();

  // Segment 2 held back, then given alone.
  const fs::path resumed = box.out() / "resumed";
  process partial(LRIT_PRODUCTS_PATH,
                  {"--products", resumed.string(), (files / "s0.lrit").string(), (files / "s1.lrit").string()},
                  box.root(), {});
  ASSERT_EQ(partial.ExitCode(60), 0) << partial.errors();
  EXPECT_NE(partial.errors().find("1 partial"), std::string::npos) << partial.errors();
  process rest(LRIT_PRODUCTS_PATH, {"--products", resumed.string(), (files / "s2.lrit").string()}, box.root(), {});
  ASSERT_EQ(rest.ExitCode(60), 0) << rest.errors();
  EXPECT_NE(rest.output().find("3 of 3 segments"), std::string::npos) << rest.output() << rest.errors();
  const fs::path sidecar = resumed / "goes16/fd/ch14/2019-03-01/GOES16_FD_CH14_20190301T190031Z.json";
  std::ifstream in(sidecar);
  const json side = json::parse(in);
  EXPECT_EQ(side["complete"], true);
  EXPECT_EQ(side["source_files"].size(), 3u);
  std::vector<std::string> pngs;
  for (const std::string& f : Files(resumed)) {
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0) pngs.push_back(f);
  }
  EXPECT_EQ(pngs.size(), 2u) << "one picture and its colour picture";
}

}  // namespace
}  // namespace lrit_test

namespace lrit_test {
namespace {


// What the station's handlers make of a C14 image and a C02 image of its time: the grey
// picture under its file's own name and the false colour (its sidecar naming both). The
// map and the crop: in a build without the geo library each told once that this build
// has none; with it, made when the C14 image is navigated (`navigated`), else each told
// once that the image has no navigation. The run is not failed either way.
// (tests/products/geo_products_test.cpp checks the map and crop themselves.)
void ExpectStationProducts(const fs::path& products, const std::string& c14_name, const std::string& errors,
                           size_t c02_width, bool navigated) {
  EXPECT_TRUE(fs::exists(products / ("goes16/ch14/" + c14_name + ".png"))) << errors;
  EXPECT_TRUE(fs::exists(products / ("goes16/ch14/" + c14_name + ".json"))) << errors;
  std::ifstream in(products / "fc/20190301T190031Z.json");
  const json side = json::parse(in, nullptr, false);
  ASSERT_TRUE(side.is_object()) << errors;
  EXPECT_EQ(side["handler"], "false-colour");
  EXPECT_EQ(side["inputs"][0]["channel"], "ch02");
  EXPECT_EQ(side["inputs"][1]["channel"], "ch14");
  EXPECT_EQ(side["inputs"][1]["image_name"], c14_name + ".png");
  EXPECT_EQ(side["width"], c02_width) << "the smaller of the two";
  EXPECT_TRUE(fs::exists(products / "fc/20190301T190031Z.png"));
  if (LRIT_PRODUCTS_GEO && navigated) {
    EXPECT_TRUE(fs::exists(products / "crop/ch14_1900.png")) << errors;
    if (LRIT_PRODUCTS_MAP) {
      EXPECT_TRUE(fs::exists(products / "goes16/ch14/map/20190301T190031Z.png")) << errors;
    } else {
      EXPECT_EQ(Count(errors, "handler 'c14-map': no map for the overlay"), 1u) << errors;
    }
    return;
  }
  EXPECT_FALSE(fs::exists(products / "crop"));
  EXPECT_FALSE(fs::exists(products / "goes16/ch14/map"));
  if (LRIT_PRODUCTS_GEO) {
    EXPECT_EQ(Count(errors, "handler 'c14-map': the image has no navigation record"), 1u) << errors;
    EXPECT_EQ(Count(errors, "handler 'c14-crop': the image has no navigation record"), 1u) << errors;
  } else {
    EXPECT_EQ(Count(errors, "handler 'c14-map': overlay not built in this build"), 1u) << errors;
    EXPECT_EQ(Count(errors, "handler 'c14-crop': crop not built in this build"), 1u) << errors;
  }
}

TEST(ProductsProgram, StationHandlersThroughLritProducts) {
  output_sandbox box("lrit-products-handlers");
  const fs::path config = box.input() / "handlers.toml";
  std::ofstream(config) << kStationHandlers;
  // The real C14 segment (one of a full disk's 16) and a C02 image of the same time.
  fs::copy_file(RealSegmentPath(), box.input() / "c14.lrit");
  constexpr int kC02 = 1356;
  WriteBytes(box.input() / "c02.lrit",
             AbiImage(5, 2, "2019-03-01T19:00:31.0Z", kC02, kC02, Bytes(static_cast<size_t>(kC02) * kC02, 90)));
  process products(LRIT_PRODUCTS_PATH,
                   {"--products-config", config.string(), "--products", box.out().string(),
                    (box.input() / "c02.lrit").string(), (box.input() / "c14.lrit").string()},
                   box.root(), {});
  ASSERT_EQ(products.ExitCode(120), 0) << products.errors();
  ExpectStationProducts(box.out(), "OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167",
                        products.errors(), kC02, true);
  if (!LRIT_PRODUCTS_GEO) {
    EXPECT_NE(products.errors().find("2 skipped"), std::string::npos) << products.errors();
  }
}

TEST(ProductsProgram, StationHandlersThroughLritDecode) {
  output_sandbox box("lrit-decode-handlers");
  const fs::path config = box.input() / "handlers.toml";
  std::ofstream(config) << kStationHandlers;
  lritgen::Multiplexer mux;
  uint16_t seq = 0, counter = 0;
  for (int s = 0; s < 2; ++s) {
    const Bytes file = AbiSegment(11, s, 2, 64, 8, "2019-03-01T19:00:31.0Z", 14, static_cast<uint8_t>(60 + s));
    for (const Bytes& p : lritgen::PacketizeFile(file, 100, seq, counter++)) mux.Add(1, p);
  }
  const Bytes c02 = AbiImage(12, 2, "2019-03-01T19:00:31.0Z", 32, 32, Bytes(32 * 32, 90));
  for (const Bytes& p : lritgen::PacketizeFile(c02, 100, seq, counter++)) mux.Add(1, p);
  const fs::path recording = box.input() / "goes.units";
  WriteBytes(recording, lritgen::Concat(mux.DrainAll()));
  const fs::path products = box.out() / "products";
  process decode(LRIT_DECODE_PATH,
                 {"-o", (box.out() / "files").string(), "--products", products.string(), "--products-config",
                  config.string(), recording.string()},
                 box.root(), {});
  ASSERT_EQ(decode.ExitCode(120), 0) << decode.errors();
  // The generated segments carry no navigation record.
  ExpectStationProducts(products, "OR_ABI-L2-CMIPF-M6C14_G16_s11", decode.errors(), 32, false);
}

}  // namespace
}  // namespace lrit_test
