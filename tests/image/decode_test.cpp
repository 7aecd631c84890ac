// lrit-decode --images: the PNGs written while decoding are those lrit-image writes from the
// decoded files, and an image is written as soon as its last segment arrives, before the
// run ends; images still missing segments are written at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "tests/image/image_files.h"
#include "tests/support/files.h"
#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

namespace lrit_test {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = LRIT_SAMPLES_DIR;

// Runs a program to its end; its exit code, -1 when it did not end in time.
int RunToEnd(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
        std::string& errors) {
  process p(program, args, dir, {});
  const int code = p.ExitCode(60);
  errors = p.errors();
  return code;
}

// The segment files on disk: whole files only, not those still being written.
size_t LritFiles(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".lrit";
  return n;
}

class DecodeImages : public ::testing::Test {
 protected:
  fs::path Files() const { return box_.out() / "files"; }
  fs::path Pngs() const { return box_.out() / "png" / "deep"; }  // parents made too
  output_sandbox box_{"lrit-decode-images"};
};

TEST_F(DecodeImages, SampleImagesAreThoseLritImageWrites) {
  std::string errors;
  ASSERT_EQ(RunToEnd(LRIT_DECODE_PATH,
                {"--images", Pngs().string(), "-o", Files().string(), (kSamples / "sample.units").string()},
                box_.root(), errors),
            0)
      << errors;
  const fs::path again = box_.out() / "lrit-image";
  ASSERT_EQ(RunToEnd(LRIT_IMAGE_PATH, {"--output-dir", again.string(), Files().string()}, box_.root(), errors), 0)
      << errors;

  struct Expected {
    const char* name;
    uint32_t width, height;
    int depth;
  };
  const Expected expected[] = {
      {"IMG_FD_047_IR105_20190722_000006_01.png", 560, 560, 8},
      {"IMG_FD_047_VIS006_20190722_000006_01.png", 256, 160, 8},
      {"IMG_FD_047_WV062_20190722_000006_01.png", 300, 300, 16},  // 10-bit samples
  };
  const auto written = FilesIn(Pngs());
  EXPECT_EQ(written.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const png_picture png = ReadPng(Pngs() / e.name);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, e.width);
    EXPECT_EQ(png.height, e.height);
    EXPECT_EQ(png.depth, e.depth);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_TRUE(written.at(e.name) == ReadBytes(again / e.name)) << "differs from lrit-image's";
  }
}

// The sample at row y, column x of the generated pictures.
uint8_t Sample(int y, int x) { return static_cast<uint8_t>(y * 29 + x * 7 + 3); }

constexpr int kColumns = 16, kLinesEach = 4, kSegments = 3;

// One segment of a three-segment 8-bit image as the GOES-R broadcast sends it: one
// annotation for all, record 128 numbering the segments from 0 and placing them.
lritgen::Bytes Segment(const std::string& annotation, int image_id, int segment) {
  lritgen::Bytes samples;
  for (int y = segment * kLinesEach; y < (segment + 1) * kLinesEach; ++y)
    for (int x = 0; x < kColumns; ++x) samples.push_back(Sample(y, x));
  return lritgen::LritFile(
      0,
      {lritgen::ImageStructure(8, kColumns, kLinesEach, 0), lritgen::Annotation(annotation),
       NoaaSegment(image_id, segment, 0, segment * kLinesEach, kSegments, kColumns,
                   kSegments * kLinesEach)},
      samples);
}

// The picture's rows as expected, those of `missing` (a segment number, or -1) black.
void ExpectPicture(const fs::path& path, int missing) {
  SCOPED_TRACE(path.string());
  const png_picture png = ReadPng(path);
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_EQ(png.width, static_cast<uint32_t>(kColumns));
  ASSERT_EQ(png.height, static_cast<uint32_t>(kSegments * kLinesEach));
  EXPECT_EQ(png.depth, 8);
  int wrong = 0;
  for (int y = 0; y < kSegments * kLinesEach; ++y)
    for (int x = 0; x < kColumns; ++x)
      wrong += png.samples[static_cast<size_t>(y * kColumns + x)] !=
               (y / kLinesEach == missing ? 0 : Sample(y, x));
  EXPECT_EQ(wrong, 0);
}

// Image A's last segment comes while the writer still holds the FIFO open: A's PNG is on
// disk then, not before; image B never gets its segment 1 and is written at the end of the
// run, whether the recording ends or a signal stops it.
TEST_F(DecodeImages, ImageIsWrittenWhenItsLastSegmentArrives) {
  struct Case {
    const char* ending;
    int signal;  // 0: the writer closes the FIFO
  };
  for (const Case& c : {Case{"end of recording", 0}, Case{"SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(c.ending);
    const fs::path run = box_.out() / (c.signal == 0 ? "closed" : "signalled");
    const fs::path files = run / "files", pngs = run / "png";
    const fs::path fifo = box_.input() / (c.signal == 0 ? "closed.fifo" : "signalled.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    process decoder(LRIT_DECODE_PATH,
                    {"-f", "units", "-o", files.string(), "--images", pngs.string(), fifo.string()},
                    box_.root(), {});
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for lrit-decode to open it
    ASSERT_GE(fd, 0);
    signal(SIGPIPE, SIG_IGN);
    lritgen::Multiplexer mux;
    uint16_t seq = 0, counter = 0;
    // Each file's units are written whole, the last one padded, so that it ends on arrival.
    auto send = [&](const lritgen::Bytes& file) {
      for (const lritgen::Bytes& p : lritgen::PacketizeFile(file, 300, seq, counter++)) mux.Add(1, p);
      const lritgen::Bytes units = lritgen::Concat(mux.DrainAll());
      ASSERT_EQ(write(fd, units.data(), units.size()), static_cast<ssize_t>(units.size()));
    };
    send(Segment("IMG_A.lrit", 1, 0));
    send(Segment("IMG_B.lrit", 2, 0));
    send(Segment("IMG_A.lrit", 1, 1));
    EXPECT_TRUE(decoder.WaitUntil([&] { return fs::exists(files) && LritFiles(files) == 3; }, 30))
        << decoder.errors();
    EXPECT_FALSE(fs::exists(pngs / "IMG_A.png")) << "written before its last segment";

    send(Segment("IMG_B.lrit", 2, 2));
    send(Segment("IMG_A.lrit", 1, 2));
    EXPECT_TRUE(decoder.WaitUntil([&] { return fs::exists(pngs / "IMG_A.png"); }, 30))
        << "not written while the writer is open\n"
        << decoder.errors();
    EXPECT_FALSE(fs::exists(pngs / "IMG_B.png")) << "written before the end with a segment missing";
    // A signal stops the run while the writer still holds the FIFO open.
    if (c.signal != 0) decoder.Signal(c.signal);
    else close(fd);
    const int status = decoder.ExitCode(30);
    if (c.signal != 0) close(fd);

    EXPECT_EQ(status, 0) << decoder.errors();
    ExpectPicture(pngs / "IMG_A.png", -1);
    ExpectPicture(pngs / "IMG_B.png", 1);
    EXPECT_NE(decoder.errors().find("IMG_B.png: missing segment 1 (black rows)"), std::string::npos)
        << decoder.errors();
  }
}

// An image that cannot be written fails the run (status 1) after every file was decoded;
// an image folder that cannot be made stops it before anything is decoded (status 2).
TEST_F(DecodeImages, ImageFailuresSetTheExitStatus) {
  const std::string sample = (kSamples / "sample.units").string();
  const std::string blocked = "IMG_FD_047_VIS006_20190722_000006_01.png";
  fs::create_directories(Pngs() / blocked / "in-the-way");
  std::string errors;
  EXPECT_EQ(RunToEnd(LRIT_DECODE_PATH, {"--images", Pngs().string(), "-o", Files().string(), sample},
                box_.root(), errors),
            1)
      << errors;
  EXPECT_NE(errors.find(blocked + ": cannot rename"), std::string::npos) << errors;
  EXPECT_EQ(FilesIn(Files()).size(), 5u) << errors;
  EXPECT_EQ(FilesIn(Pngs()).size(), 2u) << errors;

  const fs::path not_a_folder = box_.out() / "file";
  WriteBytes(not_a_folder, {1});
  EXPECT_EQ(RunToEnd(LRIT_DECODE_PATH,
                {"--images", (not_a_folder / "png").string(), "-o", (box_.out() / "none").string(), sample},
                box_.root(), errors),
            2)
      << errors;
  EXPECT_NE(errors.find("cannot create image directory"), std::string::npos) << errors;
}

// A partial image, the same segment files through --images and through lrit-image: the
// same segments count and the PNGs are the same bytes. Seven of the sixteen segments of an
// image come whole and the eighth is cut off by the end of the recording: its file lies
// unfinished under its final name, where lrit-image finds it, while --images never gets
// it as a completed file. A file that does not hold all its headers announce is no
// segment for either; lrit-image names it.
TEST_F(DecodeImages, PartialImageHasTheSameSegmentsBothWays) {
  constexpr int kWide = 64, kTall = 8, kOf = 16, kWhole = 7;
  auto segment = [&](int number) {
    lritgen::Bytes samples;
    for (int y = number * kTall; y < (number + 1) * kTall; ++y)
      for (int x = 0; x < kWide; ++x) samples.push_back(Sample(y, x));
    return lritgen::LritFile(0,
                             {lritgen::ImageStructure(8, kWide, kTall, 0), lritgen::Annotation("IMG_PART.lrit"),
                              NoaaSegment(4, number, 0, number * kTall, kOf, kWide, kOf * kTall)},
                             samples);
  };
  lritgen::Multiplexer mux;
  uint16_t seq = 0, counter = 0;
  for (int n = 0; n <= kWhole; ++n) {
    std::vector<lritgen::Bytes> packets = lritgen::PacketizeFile(segment(n), 1, seq, counter++, 200);
    ASSERT_GT(packets.size(), 2u);
    if (n == kWhole) packets.resize(packets.size() / 2);  // the recording ends inside it
    for (const lritgen::Bytes& p : packets) mux.Add(1, p);
  }
  const fs::path recording = box_.input() / "partial.units";
  WriteBytes(recording, lritgen::Concat(mux.DrainAll()));

  process decoder(LRIT_DECODE_PATH, {"-f", "units", "-o", Files().string(), "--images", Pngs().string(), recording.string()},
                  box_.root(), {});
  decoder.ExitCode(60);
  ASSERT_EQ(LritFiles(Files()), static_cast<size_t>(kWhole + 1)) << decoder.errors();
  const fs::path again = box_.out() / "lrit-image";
  process image(LRIT_IMAGE_PATH, {"--output-dir", again.string(), Files().string()}, box_.root(), {});
  EXPECT_EQ(image.ExitCode(60), 1) << image.errors();

  const std::string count = ", 7 of 16 segments";
  EXPECT_NE(decoder.errors().find("IMG_PART.png: 64 x 128, 8 bits as 8-bit grey" + count), std::string::npos)
      << decoder.errors();
  EXPECT_NE(image.output().find("IMG_PART.png: 64 x 128, 8 bits as 8-bit grey" + count), std::string::npos)
      << image.output() << image.errors();
  EXPECT_NE(image.errors().find("IMG_PART_007.lrit: left out: its data field holds"), std::string::npos)
      << image.errors();
  const std::pair<fs::path, std::string> ways[] = {{Pngs() / "IMG_PART.png", decoder.errors()},
                                                    {again / "IMG_PART.png", image.errors()}};
  for (const auto& [png, errors] : ways) {
    SCOPED_TRACE(png.string());
    EXPECT_NE(errors.find("IMG_PART.png: missing segments 7, 8, 9"), std::string::npos) << errors;
    const png_picture picture = ReadPng(png);
    ASSERT_TRUE(picture.ok) << picture.error;
    int wrong = 0;
    for (int y = 0; y < kOf * kTall; ++y)
      for (int x = 0; x < kWide; ++x)
        wrong += picture.samples[static_cast<size_t>(y * kWide + x)] != (y / kTall < kWhole ? Sample(y, x) : 0);
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_TRUE(ReadBytes(Pngs() / "IMG_PART.png") == ReadBytes(again / "IMG_PART.png"));
}

}  // namespace
}  // namespace lrit_test
