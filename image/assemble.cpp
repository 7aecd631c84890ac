// Segment grouping and the streaming of rows from segment files into PNG files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "common/names.h"
#include "image/image.h"
#include "image/png.h"

namespace lrit {

namespace {

namespace fs = std::filesystem;

enum class layout {
  single,  // no segment record: the file is the whole image
  noaa,    // 17-byte record: placed at its start line and column in max column x max row
  gk2a,    // 7-byte record: placed at its first line, the picture as tall as its segments
};

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

// At most the first 20 numbers, so that a hostile segment count makes no endless line.
std::string NumberList(const std::vector<int>& numbers) {
  std::string s;
  for (size_t i = 0; i < numbers.size() && i < 20; ++i) {
    s += (s.empty() ? "" : ", ") + std::to_string(numbers[i]);
  }
  if (numbers.size() > 20) s += ", ... (" + std::to_string(numbers.size()) + " in all)";
  return s;
}

}  // namespace

std::string ImageName(const std::string& annotation, int segment, size_t min_digits) {
  std::string name = annotation;
  bool lrit = name.size() >= 5 && name.compare(name.size() - 5, 5, ".lrit") == 0;
  if (lrit) name.resize(name.size() - 5);
  if (segment >= 0) {
    // "_008" or "_01": the segment's own number, zero-padded as the field names them
    // (NOAA three digits at least, GK-2A two), so that a name that merely ends in a
    // number keeps it.
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const size_t count = name.size() - digits;
    if (count >= min_digits && count <= 5 && digits > 0 && name[digits - 1] == '_' &&
        std::stoi(name.substr(digits)) == segment) {
      name.resize(digits - 1);
    }
  }
  return name + ".png";
}

struct ImageAssembler::Group {
  layout kind = layout::single;
  std::string name;      // the PNG's name before it is made safe
  int width = 0;         // picture size; for GK-2A the height is found when written
  int height = 0;
  int bits = 0;
  int expected = 0;      // segments the image has
  std::map<int, image_file> segments;  // by segment number: a repeated one counts once
  double last_time = 0;  // stream time of the latest segment taken
  bool dirty = true;     // segments taken since it was last written
  int writes = 0;        // times written (partial, then again when late segments came)

  bool Complete() const {
    return kind == layout::single || static_cast<int>(segments.size()) >= expected;
  }

  // Segments the picture is made for: as many as announced, or as came when more did.
  uint64_t Count() const {
    return std::max<uint64_t>(static_cast<uint64_t>(std::max(expected, 0)), segments.size());
  }

  // The tallest segment's lines, and the most samples a segment holds.
  int MaxLines() const {
    int most = 0;
    for (const auto& [number, f] : segments) most = std::max(most, f.lines);
    return most;
  }
  uint64_t MaxSamples() const {
    uint64_t most = 0;
    for (const auto& [number, f] : segments) {
      most = std::max(most, static_cast<uint64_t>(f.columns) * static_cast<uint64_t>(f.lines));
    }
    return most;
  }

  // The first line of a segment in the picture.
  int Line(const image_file& f, int gk2a_base) const {
    if (kind == layout::noaa) return f.headers.noaa.start_line;
    if (kind == layout::gk2a) return std::max(0, f.headers.gk2a.first_line - gk2a_base);
    return 0;
  }

  // GK-2A first line numbers: counted from 1 when the lowest segment's first line says so.
  int Gk2aBase() const {
    if (kind != layout::gk2a || segments.empty()) return 0;
    const image_file& f = segments.begin()->second;
    const int offset = f.headers.gk2a.first_line - (f.headers.gk2a.segment - 1) * f.lines;
    return offset == 1 ? 1 : 0;
  }

  // Segment numbers not in: NOAA numbers count from 0 (GOES-R) or 1; the segments that
  // are in tell which, by where they start.
  std::vector<int> Missing() const {
    int base = 1;
    if (kind == layout::noaa) {
      base = 0;
      for (const auto& [number, f] : segments) {
        if (f.lines > 0 && f.headers.noaa.start_line % f.lines == 0) {
          const int b = number - f.headers.noaa.start_line / f.lines;
          if (b == 0 || b == 1) base = b;
          break;
        }
      }
    }
    std::vector<int> missing;
    for (int n = base; n < base + expected; ++n) {
      if (segments.count(n) == 0) missing.push_back(n);
    }
    return missing;
  }
};

ImageAssembler::ImageAssembler(image_options options, image_report report)
    : options_(std::move(options)), report_(std::move(report)) {}

ImageAssembler::~ImageAssembler() = default;

open_result ImageAssembler::Add(const std::string& path, double stream_time) {
  image_file file;
  std::string reason;
  const open_result r = OpenImageFile(path, file, reason, &options_.keys);
  if (r == open_result::failed) {
    ++failures_;
    report_(true, path + ": " + reason);
  } else if (r == open_result::unsupported) {
    report_(true, path + ": skipped: " + reason);
  } else if (r == open_result::image) {
    Place(std::move(file), stream_time);
  }
  return r;
}

std::string SegmentedImageKey(const lrit_headers& h, const std::string& path) {
  const std::string& text = h.annotation.empty() ? BaseName(path) : h.annotation;
  if (h.noaa.present) {
    return "N" + std::to_string(h.noaa.image_id) + "/" + ImageName(text, h.noaa.segment, 3);
  }
  if (h.gk2a.present) return "K/" + ImageName(text, h.gk2a.segment, 2);
  return "";
}

void ImageAssembler::Place(image_file file, double stream_time) {
  const lrit_headers& h = file.headers;
  const std::string& text = h.annotation.empty() ? BaseName(file.path) : h.annotation;
  std::string key = SegmentedImageKey(h, file.path);
  Group proto;
  int number = 0;
  if (h.noaa.present) {
    number = h.noaa.segment;
    proto.kind = layout::noaa;
    proto.name = ImageName(text, number, 3);
    proto.width = h.noaa.max_column;
    proto.height = h.noaa.max_row;
    proto.expected = h.noaa.max_segment;
  } else if (h.gk2a.present) {
    number = h.gk2a.segment;
    proto.kind = layout::gk2a;
    proto.name = ImageName(text, number, 2);
    proto.width = file.columns;
    proto.expected = h.gk2a.total;
  } else {
    proto.name = ImageName(text, -1, 0);
    proto.width = file.columns;
    proto.height = file.lines;
    proto.expected = 1;
    key = "S" + std::to_string(singles_++);
  }
  proto.bits = file.bits;

  auto it = groups_.find(key);
  if (it == groups_.end()) {
    it = groups_.emplace(key, std::make_unique<Group>(std::move(proto))).first;
  }
  Group& g = *it->second;
  const std::string what = file.path + ": segment " + std::to_string(number) + " of " + g.name;
  if (written_.count(key) != 0) {
    // A late copy of a segment of an image written whole: counts once, as one given twice.
  } else if (g.width != proto.width || g.height != proto.height || g.expected != proto.expected ||
      g.bits != proto.bits) {
    report_(true, what + " does not match the image's other segments (size, count or bits); left out");
  } else if (g.kind == layout::noaa &&
             (h.noaa.start_line + file.lines > g.height || h.noaa.start_column + file.columns > g.width)) {
    report_(true, what + ": lines " + std::to_string(h.noaa.start_line) + " to " +
                      std::to_string(h.noaa.start_line + file.lines - 1) + ", columns " +
                      std::to_string(h.noaa.start_column) + " to " +
                      std::to_string(h.noaa.start_column + file.columns - 1) +
                      " do not fit the picture of " + std::to_string(g.width) + " x " +
                      std::to_string(g.height) + "; left out");
  } else if (g.kind == layout::gk2a && file.columns != g.width) {
    report_(true, what + " has " + std::to_string(file.columns) + " columns, the image " +
                      std::to_string(g.width) + "; left out");
  } else if (g.segments.emplace(number, std::move(file)).second) {
    // A segment given again counts once, and does not make the image new.
    g.last_time = stream_time;
    g.dirty = true;
  }
  if (g.segments.empty()) groups_.erase(it);
}

int ImageAssembler::WriteComplete() {
  int written = 0;
  for (auto it = groups_.begin(); it != groups_.end();) {
    if (it->second->Complete()) {
      written += Write(*it->second) ? 1 : 0;
      RememberWritten(it->first);
      it = groups_.erase(it);
    } else {
      ++it;
    }
  }
  return written;
}

int ImageAssembler::WriteStale(double now, double timeout) {
  int written = 0;
  for (auto it = groups_.begin(); it != groups_.end();) {
    Group& g = *it->second;
    const double quiet = now - g.last_time;
    if (g.dirty && quiet >= timeout) {
      written += Write(g) ? 1 : 0;
      // A picture that could not be made is not tried again until a segment comes.
      g.dirty = false;
    }
    // Written (or told that it could not be) and quiet since: forgotten, so that a decoder
    // running for months holds only the images of the last few timeouts.
    if (!g.dirty && quiet >= 4 * timeout) {
      it = groups_.erase(it);
    } else {
      ++it;
    }
  }
  return written;
}

int ImageAssembler::WriteAll() {
  int written = 0;
  for (auto& [key, g] : groups_) {
    if (g->dirty || g->writes == 0) written += Write(*g) ? 1 : 0;
  }
  groups_.clear();
  return written;
}

void ImageAssembler::RememberWritten(const std::string& key) {
  // Enough for the images of a few hours of any downlink; a live decoder runs for months.
  constexpr size_t kRemembered = 1024;
  if (!written_.insert(key).second) return;
  written_order_.push_back(key);
  if (written_order_.size() > kRemembered) {
    written_.erase(written_order_.front());
    written_order_.pop_front();
  }
}

// Decides the picture's height and whether it is made at all: a picture is made only as
// large as its segments can fill (their count times the largest segment received), and
// never over MAX_PICTURE_PIXELS, so that the rows written are bounded by the data that
// came, not by what a header announces. A GK-2A segment whose first line puts it below
// such a picture is left out, as a NOAA segment outside its picture is.
bool ImageAssembler::Bounded(Group& g) {
  const std::string name = lrit::SafeFileName(g.name);
  if (g.kind == layout::gk2a) {
    g.height = static_cast<int>(std::min<uint64_t>(g.Count() * static_cast<uint64_t>(g.MaxLines()),
                                                    std::numeric_limits<int>::max()));
    const int base = g.Gk2aBase();
    for (auto it = g.segments.begin(); it != g.segments.end();) {
      const image_file& f = it->second;
      const int line = g.Line(f, base);
      if (line + f.lines <= g.height) {
        ++it;
        continue;
      }
      report_(true, f.path + ": segment " + std::to_string(it->first) + " of " + g.name + ": lines " +
                        std::to_string(line) + " to " + std::to_string(line + f.lines - 1) +
                        " do not fit the picture of " + std::to_string(g.width) + " x " +
                        std::to_string(g.height) + "; left out");
      it = g.segments.erase(it);
    }
    if (g.segments.empty()) return false;
  }
  const std::string size = std::to_string(g.width) + " x " + std::to_string(g.height);
  const uint64_t pixels = static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height);
  const uint64_t fill = g.Count() * g.MaxSamples();
  std::string refused;
  if (pixels > fill) {
    refused = "a picture of " + size + " is more than its " + std::to_string(g.Count()) +
              " segment" + (g.Count() == 1 ? "" : "s") + " of at most " + std::to_string(g.MaxSamples()) +
              " samples can fill";
  } else if (pixels > MAX_PICTURE_PIXELS) {
    refused = "a picture of " + size + " is over the " + std::to_string(MAX_PICTURE_PIXELS) +
              " pixels a picture may have";
  }
  if (refused.empty()) return true;
  report_(true, name + ": " + refused + "; not written");
  ++failures_;
  return false;
}

namespace {

// The grey PNG in a folder that lrit-image and --images write: every sample value of the
// image's width scaled to the PNG's full range.
class GreyPng : public ImageSink {
 public:
  GreyPng(const image_options& options, const image_report& report)
      : options_(options), report_(report) {}

  Status Begin(const image_description& image, int) override {
    name_ = lrit::SafeFileName(image.name);
    const fs::path dir =
        options_.output_dir.empty() ? fs::path(".") : fs::path(options_.output_dir);
    target_ = (dir / name_).string();
    depth_ = options_.depth != 0 ? options_.depth : (image.bits <= 8 ? 8 : 16);
    width_ = static_cast<size_t>(image.width);
    // Values above the width (damaged data) are taken as the largest.
    const uint32_t in_max = (1u << image.bits) - 1;
    const uint32_t out_max = depth_ == 16 ? 65535 : 255;
    scale_.resize(65536);
    for (uint32_t v = 0; v < scale_.size(); ++v) {
      const uint32_t c = std::min(v, in_max);
      scale_[v] = static_cast<uint16_t>((c * out_max + in_max / 2) / in_max);
    }
    row_.assign(width_ * (depth_ == 16 ? 2 : 1), 0);
    writer_ = std::make_unique<PngWriter>();
    return writer_->Open(target_, static_cast<uint32_t>(image.width),
                         static_cast<uint32_t>(image.height), depth_);
  }

  Status Row(const uint16_t* samples, int) override {
    if (depth_ == 16) {
      for (size_t i = 0; i < width_; ++i) {
        const uint16_t v = scale_[samples[i]];
        row_[2 * i] = static_cast<uint8_t>(v >> 8);
        row_[2 * i + 1] = static_cast<uint8_t>(v);
      }
    } else {
      for (size_t i = 0; i < width_; ++i) row_[i] = static_cast<uint8_t>(scale_[samples[i]]);
    }
    return writer_->Row(row_.data());
  }

  Status End(const image_description& image, int) override {
    const Status closed = writer_->Close();
    writer_.reset();
    if (!closed.ok()) return closed;
    std::string line = target_ + ": " + std::to_string(image.width) + " x " +
                       std::to_string(image.height) + ", " + std::to_string(image.bits) +
                       " bits as " + std::to_string(depth_) + "-bit grey";
    if (image.segmented) {
      line += ", " + std::to_string(image.paths.size()) + " of " +
              std::to_string(image.expected) + " segments";
    }
    report_(false, line);
    if (!image.missing.empty()) {
      report_(true, name_ + ": missing segment" + (image.missing.size() == 1 ? " " : "s ") +
                        NumberList(image.missing) + " (black rows)");
    }
    return Status();
  }

  void Abort() override { writer_.reset(); }  // a PNG not closed leaves nothing behind

 private:
  const image_options& options_;
  const image_report& report_;
  std::string name_;
  std::string target_;
  int depth_ = 8;
  size_t width_ = 0;
  std::vector<uint16_t> scale_;
  std::vector<uint8_t> row_;
  std::unique_ptr<PngWriter> writer_;
};

}  // namespace

image_description ImageAssembler::Describe(const Group& g) const {
  image_description image;
  image.name = g.name;
  image.width = g.width;
  image.height = g.height;
  image.bits = g.bits;
  image.expected = g.expected;
  image.segmented = g.kind != layout::single;
  image.complete = g.Complete();
  if (!image.complete) image.missing = g.Missing();
  image.writes = g.writes;
  image.first = &g.segments.begin()->second;
  for (const auto& [number, f] : g.segments) image.paths.push_back(f.path);
  return image;
}

bool ImageAssembler::Write(Group& g) {
  if (!Bounded(g)) return false;
  const image_description image = Describe(g);
  GreyPng grey(options_, report_);
  ImageSink& sink = options_.sink != nullptr ? *options_.sink : grey;
  const int passes = std::max(1, sink.Passes(image));
  for (int pass = 0; pass < passes; ++pass) {
    if (!WriteRows(g, image, sink, pass, pass + 1 == passes)) return false;
  }
  ++g.writes;
  g.dirty = false;
  return true;
}

// One pass of the picture's rows through `sink`, streamed from the segment files. Read
// failures are told on the last pass only, so that a picture made in two passes tells
// each once.
bool ImageAssembler::WriteRows(Group& g, const image_description& image, ImageSink& sink,
                               int pass, bool tell) {
  struct placed {
    int line, column;
    const image_file* file;
    std::unique_ptr<LineReader> reader;
    int done = 0;  // lines read
    bool failed = false;
  };
  const int base = g.Gk2aBase();
  std::vector<placed> parts;
  for (const auto& [number, f] : g.segments) {
    const int column = g.kind == layout::noaa ? f.headers.noaa.start_column : 0;
    parts.push_back({g.Line(f, base), column, &f, nullptr});
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const placed& a, const placed& b) { return a.line < b.line; });
  const int height = g.height;
  const std::string name = lrit::SafeFileName(g.name);

  const auto fail = [&](const std::string& what) {
    report_(true, name + ": " + what);
    ++failures_;
    sink.Abort();
    return false;
  };
  const auto problem = [&](const std::string& line) {
    if (!tell) return;
    report_(true, line);
    ++failures_;
  };

  if (const Status begun = sink.Begin(image, pass); !begun.ok()) return fail(begun.why());
  std::vector<uint16_t> samples(static_cast<size_t>(g.width));
  size_t next = 0;  // the next part to open, in start-line order
  std::vector<placed*> active;
  for (int y = 0; y < height; ++y) {
    while (next < parts.size() && parts[next].line <= y) {
      placed& p = parts[next++];
      Result<std::unique_ptr<LineReader>> reader = LineReader::Open(*p.file);
      if (!reader.ok()) {
        problem(p.file->path + ": " + reader.why() + " (its rows black)");
        continue;
      }
      p.reader = std::move(reader.value());
      active.push_back(&p);
    }
    // A row no segment covers (most of a partial picture) is black.
    std::fill(samples.begin(), samples.end(), 0);
    for (placed* p : active) {
      uint16_t* into = samples.data() + p->column;
      if (!p->failed) {
        if (const Status read = p->reader->ReadLine(into); !read.ok()) {
          p->failed = true;
          std::fill(into, into + p->file->columns, 0);
          problem(p->file->path + ": line " + std::to_string(p->done) + " of " +
                  std::to_string(p->file->lines) + ": " + read.why() + " (the rest black)");
        } else {
          ++work_.segment_lines;
        }
      }
      ++p->done;
    }
    std::erase_if(active, [&](placed* p) {
      if (p->done < p->file->lines) return false;
      p->reader.reset();  // its file is closed as soon as its last line is in
      return true;
    });
    if (const Status written = sink.Row(samples.data(), pass); !written.ok()) {
      return fail(written.why());
    }
    work_.picture_pixels += static_cast<uint64_t>(g.width);
  }
  if (const Status ended = sink.End(image, pass); !ended.ok()) return fail(ended.why());
  return true;
}

}  // namespace lrit
