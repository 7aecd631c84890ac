// LRIT images on disk: reading an image file's samples line by line, grouping the
// segments of one image, and writing each image as a PNG while its rows stream from the
// segment files (memory holds a few rows, whatever the picture's size).
//
// The assembler serves lrit-image (every file given, then everything written) and a
// live decoder (each file as it completes; complete images at once, the rest at the end):
//
//   ImageAssembler images({"out/images", 0}, report);
//   images.Add("out/OR_ABI-..._008.lrit");
//   images.WriteComplete();   // images whose segments are all in
//   ...
//   images.WriteAll();        // at the end: the rest, missing rows black
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "headers/headers.h"
#include "keys/keys.h"

namespace lrit {

// How an image file's samples lie behind its headers.
enum class sample_store {
  bytes,   // one byte per sample up to 8 bits, two above (as the Rice decoder stores them)
  packed,  // bit-packed, most significant bit first (uncompressed images of other widths)
  jpeg,    // a JPEG stream (GK-2A's lossy compression)
};

// One image file and how to read it.
struct image_file {
  std::string path;
  lrit_headers headers;
  sample_store store = sample_store::bytes;
  bool little_endian = false;  // two-byte samples least significant byte first
  int bits = 0;
  int columns = 0;
  int lines = 0;
  uint64_t data_offset = 0;  // where the data field begins in the file
  uint64_t data_bytes = 0;   // bytes of data field on disk
  // An encrypted file (GK-2A) whose key was given: its data field is decrypted as it is
  // read, the file on disk left as it is.
  std::optional<des_key> key;
};

enum class open_result {
  image,        // `file` describes an image that can be read
  not_image,    // another file type, or no image structure record
  unsupported,  // an image that cannot be read here; `reason` says why
  failed,       // the file cannot be read or its headers are damaged; `reason` says why
};

// Reads the headers of the LRIT file at `path` and decides how its samples are read. An
// encrypted file is read when `keys` hold its key.
open_result OpenImageFile(const std::string& path, image_file& file, std::string& reason,
                          const KeySet* keys = nullptr);

// Whether JPEG images can be read (the program was built with libjpeg).
extern const bool JPEG_SUPPORT;

// Reads an image file's lines in order.
class LineReader {
 public:
  // Fails when the file cannot be opened.
  static Result<std::unique_ptr<LineReader>> Open(const image_file& file);
  virtual ~LineReader() = default;
  // The next line's samples, `columns` values. Fails when the file ends or fails before
  // the line is whole (saying which); later calls keep failing.
  virtual Status ReadLine(uint16_t* samples) = 0;
};

// The largest picture made, in pixels: 2^28, 16384 x 16384. The largest the field sends
// are GK-2A's full disks of 11000 x 11000 (under 2^27; GOES-R's are 5424 x 5424); a
// larger one is an announcement no downlink makes, and writing its black rows would cost
// seconds and megabytes for a few bytes of header.
constexpr uint64_t MAX_PICTURE_PIXELS = uint64_t{1} << 28;

// The work an assembler has done, counted in what does not depend on the machine, so that
// tests and benchmarks can bound it by the data given.
struct image_work {
  uint64_t picture_pixels = 0;  // of the PNGs written, counted as their rows go out
  uint64_t segment_lines = 0;   // lines read (for JPEG, decoded) from segment files
};

// An image as it is about to be written: what an ImageSink is told.
struct image_description {
  std::string name;  // the picture's name from its annotation (ImageName), not yet made safe
  int width = 0;
  int height = 0;
  int bits = 0;                  // of its samples
  int expected = 0;              // segments the image has (1 for an unsegmented image)
  bool segmented = false;        // it has a segment record
  bool complete = false;         // every segment is in
  std::vector<int> missing;      // the segments not in, numbered as their records number them
  int writes = 0;                // how often it was written before (partial, then late segments)
  const image_file* first = nullptr;  // the lowest-numbered segment in
  std::vector<std::string> paths;     // the segment files in, by segment number
};

// Where an assembler's pictures go when not to grey PNGs in a folder: the products, which
// name, enhance and describe each picture. The assembler places the segments and hands
// over the picture's samples row by row, top to bottom, missing rows 0.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // How often the rows are handed over: 2 when the sink must see every sample before it
  // writes (a contrast stretch from the image's histogram). Pass numbers count from 0.
  // Asked once per picture, before its first Begin.
  virtual int Passes(const image_description&) { return 1; }
  // A failure of any call ends the picture: the assembler reports it (with the picture's
  // name) and calls Abort, after which nothing may be left of it.
  virtual Status Begin(const image_description& image, int pass) = 0;
  virtual Status Row(const uint16_t* samples, int pass) = 0;  // `width` samples
  virtual Status End(const image_description& image, int pass) = 0;
  virtual void Abort() = 0;
};

struct image_options {
  std::string output_dir;  // where the PNGs go; empty: the working directory
  int depth = 0;           // PNG bit depth: 8 or 16; 0 chooses by the image (8 up to 8 bits)
  KeySet keys{};           // for encrypted files (GK-2A), decrypted as they are read
  // Where the pictures go instead of grey PNGs in `output_dir` (which is then not used),
  // and which reports them; null: grey PNGs.
  ImageSink* sink = nullptr;
};

// Receives the report lines: `problem` lines belong on stderr, the others on stdout.
using image_report = std::function<void(bool problem, const std::string& line)>;

class ImageAssembler {
 public:
  ImageAssembler(image_options options, image_report report);
  ~ImageAssembler();

  // Takes one LRIT file. Files that are not images are left out silently (the result
  // says so); images that cannot be read, and image files that do not hold all the data
  // their headers announce (cut short: unfinished on the link, a full disk), are reported
  // and left out. A segment of an image already written whole counts once, as a segment
  // given twice does, whatever the order files come in.
  // `stream_time` (seconds, any origin) is when the segment came, for WriteStale.
  open_result Add(const std::string& path, double stream_time = 0);
  // Writes every image whose segments are all in and forgets it. Returns the number
  // written.
  int WriteComplete();
  // Writes as partial (missing rows black) the images that have had no new segment for
  // `timeout` seconds of stream time at `now`, and keeps them, so that late segments
  // write them again; an image written so (or that could not be) and quiet for four
  // times as long is forgotten. Returns the number written.
  int WriteStale(double now, double timeout);
  // Writes every image still held, complete or not (missing rows black), and forgets
  // them; one written partial that got no segment since is not written again. Returns
  // the number written.
  int WriteAll();
  // Whether the segments of the image under `key` (SegmentedImageKey) are held, waiting
  // for more or to be written again.
  bool Holds(const std::string& key) const { return groups_.count(key) != 0; }
  // Files that could not be read and images that could not be written, so far.
  int Failures() const { return failures_; }
  const image_work& work() const { return work_; }

 private:
  struct Group;
  void Place(image_file file, double stream_time);
  bool Bounded(Group& g);
  bool Write(Group& g);
  bool WriteRows(Group& g, const image_description& image, ImageSink& sink, int pass,
                 bool tell);
  image_description Describe(const Group& g) const;
  void RememberWritten(const std::string& key);

  image_options options_;
  image_report report_;
  std::map<std::string, std::unique_ptr<Group>> groups_;  // by grouping key
  std::map<std::string, int> names_;  // output names in use, for unique single-image names
  int failures_ = 0;
  uint64_t singles_ = 0;
  image_work work_;
  // Images written whole, by grouping key, the latest few: a late copy of one of their
  // segments is not a new image.
  std::set<std::string> written_;
  std::deque<std::string> written_order_;
};

// What tells the segments of one image from another's, for a file with these headers at
// `path`: its image id and name; empty for a file that is not a segment (NOAA or GK-2A).
std::string SegmentedImageKey(const lrit_headers& headers, const std::string& path);

// The image's name: `annotation` without a final "_N..." segment suffix of at least
// `min_digits` digits whose number is `segment` (none when segment < 0), with ".png" for
// a final ".lrit".
std::string ImageName(const std::string& annotation, int segment, size_t min_digits);

}  // namespace lrit
