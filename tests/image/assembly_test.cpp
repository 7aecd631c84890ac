// Segment assembly: segment files made with the generator go through ImageAssembler,
// and the PNG is read back with libpng and compared sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/image/hostile_files.h"
#include "tests/image/image_files.h"
#include "tests/support/output_sandbox.h"

using namespace lrit;

namespace lrit_test {
namespace {

namespace fs = std::filesystem;

// The sample at row y, column x of every test picture, `bits` wide.
uint16_t Sample(int y, int x, int bits) {
  return static_cast<uint16_t>((y * 131 + x * 37 + (y * x) % 11) & ((1 << bits) - 1));
}

std::vector<uint16_t> Samples(int first_line, int lines, int first_column, int columns, int bits) {
  std::vector<uint16_t> s;
  for (int y = first_line; y < first_line + lines; ++y) {
    for (int x = first_column; x < first_column + columns; ++x) s.push_back(Sample(y, x, bits));
  }
  return s;
}

uint16_t Scaled(uint16_t v, int bits, int depth) {
  const uint32_t in = (1u << bits) - 1, out = depth == 16 ? 65535 : 255;
  return static_cast<uint16_t>((v * out + in / 2) / in);
}

struct assembly_run {
  std::vector<std::string> problems, notes;
  png_picture png;
  image_work work;
  int failures = 0;
};

class AssemblyTest : public ::testing::Test {
 protected:
  fs::path In() const { return box_.input(); }
  fs::path Out() const { return box_.out(); }

  assembly_run Assemble(const std::vector<fs::path>& files, int depth, const std::string& png_name) {
    assembly_run run;
    ImageAssembler images({Out().string(), depth}, [&](bool problem, const std::string& line) {
      (problem ? run.problems : run.notes).push_back(line);
    });
    for (const fs::path& f : files) images.Add(f.string());
    images.WriteAll();
    run.png = ReadPng(Out() / png_name);
    run.work = images.work();
    run.failures = images.Failures();
    return run;
  }

  // The bytes of every file written into the output folder.
  uintmax_t BytesWritten() const {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(Out())) n += e.file_size();
    return n;
  }

  void ClearOut() const {
    for (const auto& e : fs::directory_iterator(Out())) fs::remove_all(e.path());
  }

  output_sandbox box_{"lrit-image-test"};
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST_F(AssemblyTest, SegmentsArePlacedByTheirRecords) {
  constexpr int kWidth = 24, kHeight = 32, kLines = 8;
  struct Segment {
    int number, start_line;
  };
  struct Case {
    const char* what;
    int bits;                       // input: bits per sample
    int depth;                      // input: --depth (0: by the image)
    bool gk2a;                      // input: the 7-byte record (first lines counted from 1)
    std::vector<Segment> segments;  // input: files, in the order they are given
    int expected_depth;             // expected: PNG bit depth
    std::vector<int> rows_black;    // expected: first lines of 8-line bands left black
    const char* problem;            // expected: text of the stderr report ("" none)
  };
  const std::vector<Segment> all = {{0, 0}, {1, 8}, {2, 16}, {3, 24}};
  const Case cases[] = {
      {"in order", 8, 0, false, all, 8, {}, ""},
      {"out of order", 8, 0, false, {{2, 16}, {0, 0}, {3, 24}, {1, 8}}, 8, {}, ""},
      {"one missing", 8, 0, false, {{0, 0}, {1, 8}, {3, 24}}, 8, {16}, "missing segment 2 (black rows)"},
      {"one twice", 8, 0, false, {{0, 0}, {1, 8}, {1, 8}, {2, 16}, {3, 24}}, 8, {}, ""},
      {"start line past the picture", 8, 0, false, {{0, 0}, {1, 8}, {2, 16}, {3, 28}}, 8, {24},
       "lines 28 to 35, columns 0 to 23 do not fit the picture of 24 x 32; left out"},
      {"10 bits", 10, 0, false, all, 16, {}, ""},
      {"10 bits as 8", 10, 8, false, all, 8, {}, ""},
      {"16 bits", 16, 0, false, {{3, 24}, {1, 8}, {0, 0}}, 16, {16}, "missing segment 2 (black rows)"},
      {"8 bits as 16", 8, 16, false, all, 16, {}, ""},
      {"GK-2A", 8, 0, true, {{4, 25}, {1, 1}, {3, 17}}, 8, {8}, "missing segment 2 (black rows)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stem = "IMG_" + std::to_string(n++);
    std::vector<fs::path> files;
    for (const Segment& s : c.segments) {
      const int line0 = c.gk2a ? s.start_line - 1 : s.start_line;
      const std::vector<uint16_t> samples = Samples(line0, kLines, 0, kWidth, c.bits);
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, c.gk2a ? "_%02d" : "_%03d", s.number);
      // GK-2A names carry the segment number; GOES-R annotations do not, their files do.
      const std::string annotation = c.gk2a ? stem + suffix + ".lrit" : stem + ".lrit";
      const Bytes record = c.gk2a ? Gk2aSegment(s.number, 4, s.start_line)
                                  : NoaaSegment(7, s.number, 0, s.start_line, 4, kWidth, kHeight);
      files.push_back(In() / (stem + suffix + "_" + std::to_string(files.size()) + ".lrit"));
      WriteBytes(files.back(), RiceImageFile(c.bits, kWidth, kLines, annotation, {record}, samples));
    }
    const assembly_run run = Assemble(files, c.depth, stem + ".png");
    ASSERT_TRUE(run.png.ok) << run.png.error << "\n" << Joined(run.problems);
    EXPECT_EQ(run.png.width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(run.png.height, static_cast<uint32_t>(kHeight));
    EXPECT_EQ(run.png.depth, c.expected_depth);
    EXPECT_EQ(run.png.color_type, PNG_COLOR_TYPE_GRAY);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      const bool black = std::count(c.rows_black.begin(), c.rows_black.end(), y / kLines * kLines) > 0;
      for (int x = 0; x < kWidth; ++x) {
        const uint16_t want = black ? 0 : Scaled(Sample(y, x, c.bits), c.bits, c.expected_depth);
        const uint16_t got = run.png.samples[static_cast<size_t>(y) * kWidth + x];
        if (got != want && wrong++ < 3) ADD_FAILURE() << "row " << y << " column " << x << ": " << got << ", not " << want;
      }
    }
    if (*c.problem == '\0') {
      EXPECT_TRUE(run.problems.empty()) << Joined(run.problems);
    } else {
      EXPECT_NE(Joined(run.problems).find(c.problem), std::string::npos) << Joined(run.problems);
    }
    EXPECT_FALSE(fs::exists(Out() / (stem + ".png.part")));
  }
}

// Segments side by side: the start column places each half of every row.
TEST_F(AssemblyTest, StartColumnsPlaceSegmentsSideBySide) {
  const fs::path left = In() / "left.lrit", right = In() / "right.lrit";
  WriteBytes(left, RiceImageFile(8, 10, 6, "SIDE.lrit", {NoaaSegment(1, 1, 0, 0, 2, 20, 6)},
                                 Samples(0, 6, 0, 10, 8)));
  WriteBytes(right, RiceImageFile(8, 10, 6, "SIDE.lrit", {NoaaSegment(1, 2, 10, 0, 2, 20, 6)},
                                  Samples(0, 6, 10, 10, 8)));
  const assembly_run run = Assemble({right, left}, 0, "SIDE.png");
  ASSERT_TRUE(run.png.ok) << run.png.error;
  EXPECT_EQ(run.png.samples, Samples(0, 6, 0, 20, 8));
  EXPECT_TRUE(run.problems.empty()) << Joined(run.problems);
}

// The real GOES-16 segment 8 of 16: its 339 lines at line 2712 of a 5424 x 5424
// picture, every other row black.
TEST_F(AssemblyTest, RealGoes16SegmentInItsFullDisk) {
  const fs::path real = fs::path(LRIT_TEST_DATA_DIR) / "goes16-abi-c14-segment008.lrit";
  const Bytes file = ReadBytes(real);
  constexpr size_t kHeader = 4714, kColumns = 5424, kFirst = 2712, kLines = 339;
  const assembly_run run = Assemble({real}, 0,
                           "OR_ABI-L2-CMIPF-M3C14_G16_s20190601900310_e20190601911077_c20190601911167.png");
  ASSERT_TRUE(run.png.ok) << run.png.error;
  ASSERT_EQ(run.png.width, kColumns);
  ASSERT_EQ(run.png.height, kColumns);
  EXPECT_EQ(run.png.depth, 8);
  for (size_t y = 0; y < kColumns; ++y) {
    const uint16_t* row = run.png.samples.data() + y * kColumns;
    if (y >= kFirst && y < kFirst + kLines) {
      const uint8_t* want = file.data() + kHeader + (y - kFirst) * kColumns;
      ASSERT_TRUE(std::equal(row, row + kColumns, want)) << "row " << y;
    } else {
      ASSERT_TRUE(std::all_of(row, row + kColumns, [](uint16_t v) { return v == 0; })) << "row " << y;
    }
  }
  EXPECT_NE(Joined(run.problems).find("missing segments 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15"),
            std::string::npos)
      << Joined(run.problems);
}

TEST_F(AssemblyTest, JpegSegmentsAreDecoded) {
  if (!JPEG_SUPPORT) GTEST_SKIP() << "built without libjpeg";
  constexpr int kWidth = 40, kLines = 16;
  std::vector<fs::path> files;
  std::vector<uint8_t> all;
  for (int seg = 1; seg <= 2; ++seg) {
    std::vector<uint8_t> grey;
    for (int y = 0; y < kLines; ++y) {
      for (int x = 0; x < kWidth; ++x) grey.push_back(static_cast<uint8_t>(((seg - 1) * kLines + y) * 6 + x * 3));
    }
    all.insert(all.end(), grey.begin(), grey.end());
    const std::string name = "IMG_FD_047_IR105_20190722_075006_0" + std::to_string(seg) + ".lrit";
    files.push_back(In() / name);
    WriteBytes(files.back(),
               lritgen::LritFile(0, {lritgen::ImageStructure(8, kWidth, kLines, 2), lritgen::Annotation(name),
                                     Gk2aSegment(seg, 2, (seg - 1) * kLines + 1)},
                                 Jpeg(grey, kWidth, kLines)));
  }
  const assembly_run run = Assemble(files, 0, "IMG_FD_047_IR105_20190722_075006.png");
  ASSERT_TRUE(run.png.ok) << run.png.error << Joined(run.problems);
  ASSERT_EQ(run.png.samples.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_NEAR(run.png.samples[i], all[i], 3) << "sample " << i;  // JPEG at quality 100
  }
  EXPECT_TRUE(run.problems.empty()) << Joined(run.problems);
}

// Images that cannot be read are skipped with one line that says why, and nothing is written.
TEST_F(AssemblyTest, UnsupportedImagesAreSkippedWithAReason) {
  struct Case {
    Bytes file;           // input
    const char* reason;   // expected: in the report line
  };
  const Bytes data(64, 0x11);
  const std::vector<uint8_t> key = {0, 0, 0, 5};
  const Case cases[] = {
      {lritgen::LritFile(0, {lritgen::ImageStructure(8, 8, 8, 0), lritgen::Annotation("A.lrit"),
                             lritgen::Record(7, key)}, data),
       "encrypted"},
      {lritgen::LritFile(0, {lritgen::ImageStructure(8, 8, 8, 2), lritgen::Annotation("B.lrit")},
                         Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0}),
       "JPEG 2000"},
      {lritgen::LritFile(0, {lritgen::ImageStructure(8, 8, 8, 2), lritgen::Annotation("C.lrit")}, data),
       "not JPEG"},
      {lritgen::LritFile(0, {lritgen::ImageStructure(8, 8, 8, 1), lritgen::Annotation("D.lrit")}, data),
       "without a Rice record"},
      {lritgen::LritFile(0, {lritgen::ImageStructure(24, 8, 8, 0), lritgen::Annotation("E.lrit")}, data),
       "24 bits per sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const fs::path f = In() / "file.lrit";
    WriteBytes(f, c.file);
    const assembly_run run = Assemble({f}, 0, "none.png");
    ASSERT_EQ(run.problems.size(), 1u) << Joined(run.problems);
    EXPECT_NE(run.problems[0].find(c.reason), std::string::npos) << run.problems[0];
    EXPECT_TRUE(fs::is_empty(Out()));
  }
}

// A few header bytes never buy a large picture: a segment or JPEG that announces more
// than its data holds is left out, and a picture larger than its segments can fill or than
// MAX_PICTURE_PIXELS is not made. The work is bounded by what the assembler counts (the
// pixels it wrote and the lines it read) and by the bytes in the output folder, never by
// time. The first three are hostile files that once cost seconds to hours and megabytes
// of PNG.
TEST_F(AssemblyTest, WorkIsBoundedByTheDataNotByTheHeaders) {
  if (!JPEG_SUPPORT) GTEST_SKIP() << "built without libjpeg";
  const Bytes short_jpeg = WithFrameSize(Jpeg(Texture(8, 8), 8, 8), 4096, 4096);
  struct Case {
    const char* what;
    Bytes file;           // input
    size_t size;          // input: the file's size (0: any)
    const char* problem;  // expected: in the report
    bool failure;         // expected: counted as a failure (lrit-image exits 1)
  };
  const Case cases[] = {
      {"NOAA segment of 16 samples announcing 65535 x 65535", NoaaPictureBomb(), 86,
       "HOSTILE_NOAA_SEGMENT.png: a picture of 65535 x 65535 is more than its 1 segment of at most 16 samples can fill; not written",
       true},
      {"JPEG announcing 65500 x 65500 in 338 bytes", JpegBomb(), 16 + 9 + 17 + 338,
       "left out: its data field holds 338 bytes, too few for a JPEG of the 65500 x 65500 samples", true},
      {"GK-2A segment 1 of 255 announcing 65535 x 65535", Gk2aSegmentBomb(), 148,
       "left out: its data field holds 73 bytes, too few for the 65535 x 65535 samples of 8 bits", true},
      {"JPEG within the ceiling, its data far too short",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, 4096, 4096, 2), lritgen::Annotation("J.lrit")}, short_jpeg),
       0, "too few for a JPEG of the 4096 x 4096 samples", true},
      {"NOAA segments that could fill a picture over the ceiling",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, 8192, 1, 0), lritgen::Annotation("CEILING.lrit"),
                             NoaaSegment(1, 0, 0, 0, 65535, 16385, 16385)},
                         Bytes(8192, 1)),
       0, "CEILING.png: a picture of 16385 x 16385 is over the 268435456 pixels a picture may have; not written",
       true},
      {"uncompressed image whose data field is shorter than its primary header says",
       [] {
         Bytes f = lritgen::LritFile(0, {lritgen::ImageStructure(8, 64, 64, 0), lritgen::Annotation("CUT.lrit")},
                                     Bytes(64 * 64, 9));
         f.resize(f.size() - 64 * 64 * 3 / 10);
         return f;
       }(),
       0, "left out: its data field holds 2868 of the 4096 bytes its headers announce (cut short)", true},
      {"GK-2A segment whose first line puts it below its picture",
       lritgen::LritFile(0, {lritgen::ImageStructure(8, 16, 4, 0), lritgen::Annotation("IMG_FD_001_IR105_20190722_075006_02.lrit"),
                             Gk2aSegment(2, 2, 60000)},
                         Bytes(64, 1)),
       0, "lines 60000 to 60003 do not fit the picture of 16 x 8; left out", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.size != 0) {
      EXPECT_EQ(c.file.size(), c.size);
    }
    const fs::path f = In() / "hostile.lrit";
    WriteBytes(f, c.file);
    const assembly_run run = Assemble({f}, 0, "none.png");
    EXPECT_NE(Joined(run.problems).find(c.problem), std::string::npos) << Joined(run.problems);
    EXPECT_EQ(run.failures, c.failure ? 1 : 0) << Joined(run.problems);
    EXPECT_EQ(run.work.picture_pixels, 0u);
    EXPECT_EQ(run.work.segment_lines, 0u);
    EXPECT_EQ(BytesWritten(), 0u);
    ClearOut();
  }
}

// A picture as large as its segments can fill is made, however little of it came: the
// rows no segment covers are written black, and the segment lines read are those that came.
TEST_F(AssemblyTest, PartialPictureIsAsLargeAsItsSegmentsCanFill) {
  const fs::path f = In() / "one.lrit";
  WriteBytes(f, RiceImageFile(8, 64, 16, "WIDE.lrit", {NoaaSegment(3, 5, 0, 80, 40, 64, 640)},
                              Samples(80, 16, 0, 64, 8)));
  const assembly_run run = Assemble({f}, 0, "WIDE.png");
  ASSERT_TRUE(run.png.ok) << run.png.error << Joined(run.problems);
  EXPECT_EQ(run.png.width, 64u);
  EXPECT_EQ(run.png.height, 640u);
  EXPECT_EQ(run.work.picture_pixels, 64u * 640u);
  EXPECT_EQ(run.work.segment_lines, 16u);
  EXPECT_EQ(run.failures, 0);
}

// libjpeg's warnings are damage: the segment's lines from the warning on are black (not
// the flat grey libjpeg makes up), and the image is reported and counted as a failure, as
// an uncompressed segment whose reading fails is. A JPEG file cut short (its data field
// shorter than its primary header says) is left out whole, as an uncompressed one is.
TEST_F(AssemblyTest, DamagedJpegIsReportedNotPassedOffAsClean) {
  if (!JPEG_SUPPORT) GTEST_SKIP() << "built without libjpeg";
  constexpr int kSize = 512;
  const std::vector<uint8_t> grey = Texture(kSize, kSize);
  const Bytes whole = Jpeg(grey, kSize, kSize, 90);
  size_t scan = 0;  // the start-of-scan marker: entropy-coded data follows it
  while (scan + 1 < whole.size() && !(whole[scan] == 0xFF && whole[scan + 1] == 0xDA)) ++scan;
  ASSERT_LT(scan + 1, whole.size());
  Bytes cut = whole;
  cut.resize(whole.size() * 7 / 10);
  Bytes marked = whole;  // a restart marker in the middle of a scan that has none
  const size_t middle = scan + (whole.size() - scan) / 2;
  marked[middle] = 0xFF;
  marked[middle + 1] = 0xD3;
  auto file = [&](const Bytes& jpeg) {
    return lritgen::LritFile(0, {lritgen::ImageStructure(8, kSize, kSize, 2), lritgen::Annotation("JPEG.lrit")}, jpeg);
  };
  Bytes file_cut = file(whole);
  file_cut.resize(file_cut.size() - whole.size() * 3 / 10);
  struct Case {
    const char* what;
    Bytes file;            // input
    const char* problem;   // expected: in the report
    bool written;          // expected: a PNG, whose lines from the damage on are black
  };
  const Case cases[] = {
      {"JPEG stream cut by 30%", file(cut), "JPEG: Premature end of JPEG file (the rest black)", true},
      {"restart marker in the middle of the scan", file(marked), "JPEG: Corrupt JPEG data", true},
      {"file cut by 30%", file_cut, "(cut short)", false},
      {"whole", file(whole), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = In() / "jpeg.lrit";
    WriteBytes(f, c.file);
    const assembly_run run = Assemble({f}, 0, "JPEG.png");
    if (*c.problem == '\0') {
      EXPECT_TRUE(run.problems.empty()) << Joined(run.problems);
      EXPECT_EQ(run.failures, 0);
    } else {
      EXPECT_NE(Joined(run.problems).find(c.problem), std::string::npos) << Joined(run.problems);
      EXPECT_EQ(run.failures, 1) << Joined(run.problems);
    }
    ASSERT_EQ(run.png.ok, c.written) << run.png.error;
    if (c.written) {
      ASSERT_EQ(run.png.samples.size(), grey.size());
      const size_t good = run.work.segment_lines;
      EXPECT_EQ(good == kSize, *c.problem == '\0') << good << " lines read";
      EXPECT_GT(good, 0u);
      int wrong = 0;
      for (size_t i = 0; i < grey.size(); ++i) {
        const int want = i / kSize < good ? grey[i] : 0;
        // JPEG at quality 90 of a noisy picture: close, not equal.
        if (std::abs(run.png.samples[i] - want) > (i / kSize < good ? 40 : 0) && wrong++ < 3) {
          ADD_FAILURE() << "row " << i / kSize << " column " << i % kSize << ": " << run.png.samples[i]
                        << ", not about " << want;
        }
      }
    }
    ClearOut();
  }
}

// --images writes an image as soon as its segments are all in and forgets it: a late copy
// of one of its segments must not start it again, to be written at the end with one
// segment in and the rest black over the whole picture, where lrit-image, given the same
// files at once, counts the copy once.
TEST_F(AssemblyTest, LateCopyOfASegmentOfAWrittenImageCountsOnce) {
  std::vector<fs::path> files;
  for (int s = 0; s < 3; ++s) {
    files.push_back(In() / ("LATE_" + std::to_string(s) + ".lrit"));
    WriteBytes(files.back(), RiceImageFile(8, 16, 4, "LATE.lrit", {NoaaSegment(9, s, 0, s * 4, 3, 16, 12)},
                                           Samples(s * 4, 4, 0, 16, 8)));
  }
  files.push_back(files[1]);
  const assembly_run at_once = Assemble(files, 0, "LATE.png");
  ASSERT_TRUE(at_once.png.ok) << at_once.png.error;
  const Bytes picture = ReadBytes(Out() / "LATE.png");
  ClearOut();

  std::vector<std::string> problems;
  ImageAssembler live({Out().string(), 0}, [&](bool problem, const std::string& line) {
    if (problem) problems.push_back(line);
  });
  for (const fs::path& f : files) {
    live.Add(f.string());
    live.WriteComplete();
  }
  live.WriteAll();
  EXPECT_TRUE(ReadBytes(Out() / "LATE.png") == picture) << "differs from the picture made at once";
  EXPECT_EQ(live.work().picture_pixels, 16u * 12u);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

}  // namespace
}  // namespace lrit_test
