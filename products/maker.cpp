#include "products/maker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <array>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/names.h"
#include "common/disk.h"
#include "common/output_directory.h"
#include "common/temporary.h"
#include "headers/bytes.h"
#include "headers/calibration.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "products/enhance.h"
#include "products/layout.h"
#include "products/picture.h"
#include "products/sidecar.h"
#include "products/other_files.h"

namespace lrit::products {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Paths remembered as this maker's own, and images remembered as filtered out: enough for
// the products of a day of any downlink, while a decoder runs for months.
constexpr size_t kRemembered = 4096;

// When the file at `path` was last written (when file output finished it), in ms since
// 1970; `fallback` when it cannot be told.
int64_t ModifiedMs(const std::string& path, int64_t fallback) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fallback;
  // st_mtime has whole seconds, so the result is a multiple of 1000.
  return static_cast<int64_t>(st.st_mtime) * 1000;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Stem(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const size_t dot = relative.rfind('.');
  // A dot counts as the start of an extension only after the last slash: "a.b/c.png" gives
  // "a.b/c", while "a.b/c" stays whole.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return relative;
  return relative.substr(0, dot);
}

// The navigation record (type 2): projection, scaling factors and offsets (LRIT/HRIT
// Global Specification section 4.3.1.2), and the sub-satellite longitude from the
// projection name "GEOS(-75.0)".
json Navigation(const header_area& area) {
  for (const header_record& r : area.headers.records) {
    // A record shorter than NAVIGATION_SIZE is passed over like one of another type, and a later
    // record may still serve.
    if (r.type != NAVIGATION_HEADER || r.length < NAVIGATION_SIZE) continue;
    const uint8_t* p = area.bytes.data() + r.offset;
    std::string projection(reinterpret_cast<const char*>(p + 3), 32);
    // The name is padded with spaces or NULs. The set needs its length of 2, as the NUL would
    // otherwise end it after the space. When all 32 bytes are padding, npos + 1 wraps to 0 and the
    // whole text is erased.
    projection.erase(projection.find_last_not_of(std::string(" \0", 2)) + 1);
    json nav = {{"projection", projection},
                {"cfac", static_cast<int32_t>(Be32(p + 35))},
                {"lfac", static_cast<int32_t>(Be32(p + 39))},
                {"coff", static_cast<int32_t>(Be32(p + 43))},
                {"loff", static_cast<int32_t>(Be32(p + 47))}};
    const size_t open = projection.find('(');
    // Without a '(' open is npos, and a search from there finds nothing, so close is npos as well.
    const size_t close = projection.find(')', open);
    if (open != std::string::npos && close != std::string::npos) {
      char* end = nullptr;
      const std::string number = projection.substr(open + 1, close - open - 1);
      const double longitude = std::strtod(number.c_str(), &end);
      // The longitude is added only when the whole text between the brackets is a number:
      // "GEOS(-75.0)" gives -75.0, while "(75W)" stops at the W and "()" reads no digit, and both
      // leave the key out.
      if (end != number.c_str() && *end == '\0') nav["sub_satellite_longitude"] = longitude;
    }
    return nav;
  }
  return nullptr;
}

std::string SegmentList(const std::vector<int>& numbers) {
  std::string s;
  for (size_t i = 0; i < numbers.size() && i < 20; ++i) s += (i ? ", " : "") + std::to_string(numbers[i]);
  // Keeps the report line short: 25 numbers give the first 20 and then ", ... (25 in all)".
  if (numbers.size() > 20) s += ", ... (" + std::to_string(numbers.size()) + " in all)";
  return s;
}

// A thumbnail for listings: the picture shrunk to about this many pixels across its
// longer side, by the average of each block of pixels.
constexpr size_t kThumbnailSize = 256;
constexpr int kThumbnailQuality = 80;

// Whether the file at `path` holds exactly `bytes`.
bool Holds(const std::string& path, const std::string& bytes) {
  std::vector<uint8_t> there;
  return disk::ReadRegularFile(path, bytes.size(), there).result == disk::Read::ok &&
         std::equal(there.begin(), there.end(), bytes.begin(), bytes.end());
}

// The file name of `path` without its directory.
std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// `path` made absolute and plain ("a/../b" is "b"), as sidecars list source files, so
// that a later run from another working folder finds them.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path a = fs::absolute(path, error);
  return error ? path : a.lexically_normal().string();
}

int SegmentNumber(const lrit_headers& h) {
  return h.noaa.present ? h.noaa.segment : h.gk2a.present ? h.gk2a.segment : -1;
}

// An image's own name as {filename} gives it: its picture name without the extension.
std::string OwnImageName(const std::string& image_name) {
  const std::string png = ".png";
  if (image_name.size() > png.size() &&
      image_name.compare(image_name.size() - png.size(), png.size(), png) == 0) {
    return image_name.substr(0, image_name.size() - png.size());
  }
  return image_name;
}

// A text's own name from its annotation: without a final ".lrit", and without its own
// extension when that is the one the product gets ("ADMIN123.TXT" as a .txt is ADMIN123).
std::string OwnFileName(const std::string& annotation, const std::string& ext) {
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::string name = annotation;
  for (const std::string& drop : {std::string(".lrit"), "." + ext}) {
    if (drop.size() > 1 && name.size() > drop.size() &&
        lower(name.substr(name.size() - drop.size())) == lower(drop)) {
      name.resize(name.size() - drop.size());
    }
  }
  return name;
}

// What a product event calls the kind of a file other than an image.
std::string EventKind(const std::string& kind) {
  if (kind == "nws-image") return "nws";
  if (kind == "dcs-header-json") return "dcs";
  if (kind == "other-json") return "other";
  return kind;
}

// Cuts `n` bytes of `text` at most, never inside a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// A product's path made to fit file systems as file output makes a file's name fit
// (DiskFileName): each folder name at most 255 bytes, and the file's own name cut before
// its extensions, so that the longest of `suffixes` and a "-NNN" for a free name beside
// still fit in 255 bytes. `*cut` says whether anything was cut.
std::string CutNames(const std::string& relative_stem, const std::vector<std::string>& suffixes,
                     bool* cut) {
  // Room for 16 bytes of suffix at least, so that a product's name is cut the same
  // whichever of its files (".json", "_enhanced.png") is looked for.
  size_t longest = 16;
  for (const std::string& suffix : suffixes) longest = std::max(longest, suffix.size());
  constexpr size_t kFreeName = 4;  // "-999"
  const size_t room = DISK_NAME_MAX > longest + kFreeName ? DISK_NAME_MAX - longest - kFreeName : 1;
  std::string out;
  size_t at = 0;
  *cut = false;
  while (true) {
    const size_t slash = relative_stem.find('/', at);
    const bool last = slash == std::string::npos;
    const std::string part = relative_stem.substr(at, last ? std::string::npos : slash - at);
    const std::string kept = CutUtf8(part, last ? room : DISK_NAME_MAX);
    *cut = *cut || kept.size() != part.size();
    out += kept;
    if (last) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

const char* EnhancementName(enhancement e) {
  switch (e) {
    case enhancement::none: return "none";
    case enhancement::infrared: return "infrared";
    case enhancement::water_vapour: return "water_vapour";
    case enhancement::stretch: return "stretch";
  }
  // Reached only by a value outside the enumerators, which the switch does not catch.
  return "none";
}

}  // namespace

// The pictures of the assembler as products: named by the layout, written 8-bit (and
// downscaled when asked), enhanced beside, a thumbnail of the one a person looks at, and
// the sidecar. Where the navigation says what is space, the enhanced picture is black
// there and its stretch is of the Earth's disc only.
class ProductMaker::Images : public ImageSink {
 public:
  explicit Images(ProductMaker& maker) : m_(maker) {}

  // What the picture is, from its first segment's headers, and so how it is enhanced: a
  // contrast stretch needs the histogram first, a pass of its own.
  int Passes(const image_description& image) override {
    declined_ = false;
    Result<header_area> read = ReadHeaderArea(image.first->path);
    prepared_ = read.ok() ? Status() : Status::Failed(image.first->path + ": " + read.why());
    if (!read.ok()) return 1;
    area_ = std::move(read.value());
    id_ = Identify(area_, ModifiedMs(image.first->path, NowMs()));
    id_.name = OwnImageName(image.name);
    calibration_ = ParseCalibration(RecordText(area_.bytes, area_.headers, IMAGE_DATA_FUNCTION_HEADER)
                                        .value_or(std::string_view()))
                       .value_or(calibration{});
    enhancement_ = m_.config_.enhance ? ChooseEnhancement(calibration_, id_.channel)
                                      : enhancement::none;
    nav_ = disc_navigation{};
    const json nav = Navigation(area_);
    if (nav.is_object()) {
      nav_.cfac = nav["cfac"].get<double>();
      nav_.lfac = nav["lfac"].get<double>();
      nav_.coff = nav["coff"].get<double>();
      // GOES-R counts each segment's line offset from the segment's first line.
      const lrit_headers& h = image.first->headers;
      nav_.loff = nav["loff"].get<double>() + (h.noaa.present ? h.noaa.start_line : 0);
      // A navigation by which no pixel sees the Earth does not describe this picture: its
      // enhanced picture is not blacked out whole.
      bool sees = false;
      for (int line = 0; line < image.height && !sees; ++line) {
        const auto [first, last] = EarthColumns(nav_, line);
        sees = first <= last && last >= 0 && first <= image.width - 1;
      }
      if (!sees) nav_ = disc_navigation{};
    }
    geometry_ = image_geometry{};
    if (nav.is_object()) {
      geometry_.navigated = true;
      geometry_.projection = nav["projection"].get<std::string>();
      geometry_.cfac = nav["cfac"].get<int32_t>();
      geometry_.lfac = nav["lfac"].get<int32_t>();
      geometry_.coff = nav["coff"].get<int32_t>();
      geometry_.loff = nav["loff"].get<int32_t>();
      if (nav.contains("sub_satellite_longitude")) {
        geometry_.has_sub_satellite_longitude = true;
        geometry_.sub_satellite_longitude = nav["sub_satellite_longitude"].get<double>();
      }
      const lrit_headers& h = image.first->headers;
      geometry_.segment_first_line = h.noaa.present ? h.noaa.start_line : 0;
    }
    geometry_.columns = image.width;
    geometry_.lines = image.height;
    // A picture too small to show anything, or one over the bound of products a minute,
    // is left out: read (the assembler hands its rows over) but not written.
    const uint64_t pixels = static_cast<uint64_t>(std::max(image.width, 0)) *
                            static_cast<uint64_t>(std::max(image.height, 0));
    declined_ = pixels < static_cast<uint64_t>(m_.config_.min_image_pixels);
    if (declined_) {
      m_.LeftOutSmall(image.name, image.width, image.height);
    } else if (m_.handlers_) {
      // Each handler's picture is bounded on its own.
      return 1;
    } else {
      declined_ = !m_.Room(id_.satellite + "/" + id_.region + "/" + id_.channel + " " + image.name);
    }
    if (declined_) return 1;
    return enhancement_ == enhancement::stretch ? 2 : 1;
  }

  Status Begin(const image_description& image, int pass) override {
    if (!prepared_.ok()) return prepared_;
    if (declined_) return Status();
    if (m_.handlers_) {
      handler_image h;
      h.image = &image;
      h.area = &area_;
      h.id = id_;
      h.cal = calibration_;
      h.nav = nav_;
      h.geometry = geometry_;
      if (!m_.handlers_->Begin(h) && m_.filtered_.insert(image.name).second) {
        // No handler takes it: filtered out, once per image.
        m_.Count(m_.filtered_count_);
        m_.filtered_order_.push_back(image.name);
        if (m_.filtered_order_.size() > kRemembered) {
          m_.filtered_.erase(m_.filtered_order_.front());
          m_.filtered_order_.pop_front();
        }
      }
      return Status();
    }
    if (image.bits < 1 || image.bits > 16) {
      return Status::Failed(std::to_string(image.bits) + " bits per sample: not a picture");
    }
    const uint32_t levels = 1u << image.bits;
    in_width_ = static_cast<size_t>(image.width);
    in_line_ = 0;
    if (enhancement_ == enhancement::stretch && pass == 0) {
      histogram_.assign(levels, 0);
      return Status();
    }
    ext_ = m_.config_.image_format == "jpeg" ? "jpg" : "png";
    thumb_jpeg_ = JPEG_SUPPORT;
    const std::string thumb_ext = thumb_jpeg_ ? ".thumb.jpg" : ".thumb.png";
    const std::string relative = ExpandLayout(m_.config_.layout, id_, ext_);
    std::vector<std::string> suffixes = {"." + ext_, ".json", thumb_ext};
    if (enhancement_ != enhancement::none) suffixes.push_back("_enhanced." + ext_);
    // An earlier writing of this image: its sidecar names the same picture, and the file
    // at hand is one the sidecar names.
    const std::string owner = image.name;
    const auto earlier = [this, &owner](const std::string& stem, const std::string& path) {
      const json side = ReadSidecar(m_.dir_ + "/" + stem + ".json");
      if (!side.is_object()) return false;
      // Sidecars written before they named their image: the same satellite, region,
      // channel and time are the same product.
      const bool same = side.contains("image_name")
                            ? SidecarText(side, "image_name") == owner
                            : SidecarText(side, "satellite") == id_.satellite &&
                                  SidecarText(side, "region") == id_.region &&
                                  SidecarText(side, "channel") == id_.channel &&
                                  SidecarText(side, "time") == IsoTime(id_.time_ms);
      if (!same) return false;
      const std::string name = FileNameOf(path);
      return name == FileNameOf(stem) + ".json" || name == SidecarText(side, "image") ||
             name == SidecarText(side, "enhanced_image") || name == SidecarText(side, "thumbnail");
    };
    replaced_ = false;
    stem_ = m_.Target(Stem(relative), suffixes, owner, earlier, &replaced_);
    if (stem_.empty()) return Status::Failed("cannot make the folder for " + relative);

    factor_ = std::max(1, m_.config_.downscale);
    out_width_ = (in_width_ + static_cast<size_t>(factor_) - 1) / static_cast<size_t>(factor_);
    out_height_ = (image.height + factor_ - 1) / factor_;
    sums_.assign(out_width_, 0);
    block_rows_ = 0;
    grey_table_.resize(levels);
    for (uint32_t v = 0; v < levels; ++v) {
      grey_table_[v] = static_cast<uint8_t>((v * 255 + (levels - 1) / 2) / (levels - 1));
    }
    grey_row_.assign(out_width_, 0);
    const bool jpeg = m_.config_.image_format == "jpeg";
    grey_ = std::make_unique<Picture>();
    if (Status s = grey_->Open(m_.dir_ + "/" + stem_ + "." + ext_, out_width_, out_height_, false,
                               jpeg, m_.config_.jpeg_quality);
        !s.ok()) {
      return NotWritten(s, "writing the picture");
    }
    colour_table_.clear();
    stretch_table_.clear();
    if (enhancement_ == enhancement::infrared || enhancement_ == enhancement::water_vapour) {
      const bool ir = enhancement_ == enhancement::infrared;
      const std::vector<gradient_stop>& chosen = ir ? m_.config_.ir_gradient : m_.config_.wv_gradient;
      colour_table_ = ColourTable(calibration_,
                                  !chosen.empty() ? chosen
                                  : ir            ? DefaultInfraredGradient()
                                                  : DefaultWaterVapourGradient(),
                                  static_cast<int>(levels));
    } else if (enhancement_ == enhancement::stretch) {
      // A power of 1 is the plain linear stretch between the two percentiles; any other
      // the daylight curve, on the albedo where the table gives one, else on the counts.
      const bool albedo = ChooseEnhancement(calibration_, "") == enhancement::stretch;
      stretch_table_ =
          m_.config_.visible_gamma == 1
              ? StretchTable(histogram_, m_.config_.stretch_low_percent,
                             m_.config_.stretch_high_percent)
              : VisibleTable(histogram_,
                             albedo ? CountValues(calibration_, static_cast<int>(levels))
                                    : std::vector<double>{},
                             m_.config_.visible_gamma, m_.config_.stretch_high_percent);
    }
    const bool enhanced = !colour_table_.empty() || !stretch_table_.empty();
    const size_t channels = colour_table_.empty() ? 1 : 3;
    if (enhanced) {
      enhanced_row_.assign(out_width_ * channels, 0);
      enhanced_ = std::make_unique<Picture>();
      if (Status s = enhanced_->Open(m_.dir_ + "/" + stem_ + "_enhanced." + ext_, out_width_,
                                     out_height_, channels == 3, jpeg, m_.config_.jpeg_quality);
          !s.ok()) {
        return NotWritten(s, "writing the enhanced picture");
      }
    }
    // The thumbnail, of the enhanced picture when there is one.
    thumb_channels_ = enhanced ? channels : 1;
    const size_t longer = std::max(out_width_, static_cast<size_t>(out_height_));
    thumb_factor_ = std::max<size_t>(1, (longer + kThumbnailSize - 1) / kThumbnailSize);
    thumb_width_ = (out_width_ + thumb_factor_ - 1) / thumb_factor_;
    thumb_height_ = (static_cast<size_t>(out_height_) + thumb_factor_ - 1) / thumb_factor_;
    thumb_sums_.assign(thumb_width_ * thumb_channels_, 0);
    thumb_row_.assign(thumb_width_ * thumb_channels_, 0);
    thumb_rows_ = 0;
    thumb_name_ = stem_ + thumb_ext;
    thumb_ = std::make_unique<Picture>();
    if (Status s = thumb_->Open(m_.dir_ + "/" + thumb_name_, thumb_width_,
                                static_cast<int>(thumb_height_), thumb_channels_ == 3, thumb_jpeg_,
                                kThumbnailQuality);
        !s.ok()) {
      return NotWritten(s, "writing the thumbnail");
    }
    return Status();
  }

  Status Row(const uint16_t* samples, int pass) override {
    if (declined_) return Status();
    if (m_.handlers_) {
      m_.handlers_->Row(samples);
      return Status();
    }
    if (enhancement_ == enhancement::stretch && pass == 0) {
      const size_t top = histogram_.size() - 1;
      size_t first = 0, end = in_width_;
      OnDisc(static_cast<double>(in_line_++), first, end);
      for (size_t x = first; x < end; ++x) ++histogram_[std::min<size_t>(samples[x], top)];
      return Status();
    }
    const size_t f = static_cast<size_t>(factor_);
    for (size_t x = 0; x < in_width_; ++x) sums_[x / f] += samples[x];
    ++block_rows_;
    ++in_line_;
    if (block_rows_ == factor_) return Emit();
    return Status();
  }

  Status End(const image_description& image, int pass) override {
    if (declined_) return Status();
    if (m_.handlers_) {
      m_.handlers_->End(image);
      return Status();
    }
    if (enhancement_ == enhancement::stretch && pass == 0) return Status();
    if (block_rows_ > 0) {
      if (Status s = Emit(); !s.ok()) return s;
    }
    if (thumb_rows_ > 0) {
      if (Status s = EmitThumbnail(); !s.ok()) return s;
    }
    // Every file is written out under its temporary name first; they take their names
    // together once all are whole, so that a full disk leaves either the whole product
    // (an earlier writing of it included) or nothing of the new one.
    if (Status s = grey_->Close(false); !s.ok()) return NotWritten(s, "writing the picture");
    const std::string grey = stem_ + "." + ext_;
    std::string enhanced;
    if (enhanced_) {
      if (Status s = enhanced_->Close(false); !s.ok()) {
        return NotWritten(s, "writing the enhanced picture");
      }
      enhanced = stem_ + "_enhanced." + ext_;
    }
    if (Status s = thumb_->Close(false); !s.ok()) return NotWritten(s, "writing the thumbnail");
    const std::string sidecar = stem_ + ".json";
    // Texts from the downlink may be invalid UTF-8: such bytes become U+FFFD.
    const std::string text =
        Sidecar(image, grey, enhanced).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    WholeFile side;
    if (Status s = side.Create(m_.dir_ + "/" + sidecar); !s.ok()) {
      return NotWritten(s, "writing the sidecar");
    }
    if (std::fwrite(text.data(), 1, text.size(), side.stream()) != text.size()) {
      return NotWritten(Status::Failed("cannot write: " + std::string(std::strerror(errno))),
                        "writing the sidecar");
    }
    if (Status s = side.Close(false); !s.ok()) return NotWritten(s, "writing the sidecar");
    // The sidecar last: a product whose sidecar is there is whole.
    std::vector<std::pair<std::string, std::function<Status()>>> places = {
        {grey, [this] { return grey_->Place(); }}};
    if (enhanced_) places.emplace_back(enhanced, [this] { return enhanced_->Place(); });
    places.emplace_back(thumb_name_, [this] { return thumb_->Place(); });
    places.emplace_back(sidecar, [&side] { return side.Place(); });
    for (size_t i = 0; i < places.size(); ++i) {
      if (Status s = places[i].second(); !s.ok()) {
        // Rare (the folder changed under us): what took its name already goes again.
        for (size_t j = 0; j < i; ++j) std::remove((m_.dir_ + "/" + places[j].first).c_str());
        return NotWritten(s, "putting " + FileNameOf(places[i].first) + " under its name");
      }
    }
    grey_.reset();
    enhanced_.reset();
    thumb_.reset();
    for (const auto& placed : places) m_.Remember(m_.dir_ + "/" + placed.first, image.name);

    m_.Count(m_.written_);
    if (!image.complete) m_.Count(m_.partial_);
    const bool again = image.writes > 0 || replaced_;
    if (again) m_.Count(m_.rewritten_);
    std::string line = m_.dir_ + "/" + grey + ": " + std::to_string(out_width_) + " x " +
                       std::to_string(out_height_) + ", " + id_.satellite + " " + id_.region +
                       " " + id_.channel + " at " + IsoTime(id_.time_ms) + " (" +
                       TimeSourceName(id_.source) + ")";
    if (image.segmented) {
      line += ", " + std::to_string(image.paths.size()) + " of " + std::to_string(image.expected) +
              " segments";
    }
    if (!enhanced.empty()) line += std::string(", enhanced: ") + EnhancementName(enhancement_);
    if (again) line += ", written again";
    m_.report_(false, line);
    if (!image.missing.empty()) {
      m_.report_(true, grey + ": partial, missing segment" + (image.missing.size() == 1 ? " " : "s ") +
                           SegmentList(image.missing) + " (black rows)");
    }
    product_event event;
    event.satellite = id_.satellite;
    event.region = id_.region;
    event.channel = id_.channel;
    event.kind = "image";
    event.path = grey;
    event.enhanced = enhanced;
    event.thumbnail = thumb_name_;
    event.sidecar = sidecar;
    event.time_ms = id_.time_ms;
    event.complete = image.complete;
    event.rewritten = again;
    m_.Post(event);
    return Status();
  }

  // Nothing is left of a picture not closed, nor of one closed and not placed.
  void Abort() override {
    if (m_.handlers_) m_.handlers_->Abort();
    grey_.reset();
    enhanced_.reset();
    thumb_.reset();
  }

 private:
  // The input columns [first, end) of input line `line` that see the Earth; all of them
  // without navigation.
  void OnDisc(double line, size_t& first, size_t& end) const {
    first = 0;
    end = in_width_;
    if (!nav_.usable()) return;
    const auto [low, high] = EarthColumns(nav_, line);
    if (!(low <= high)) {
      end = 0;
      return;
    }
    const double w = static_cast<double>(in_width_);
    first = static_cast<size_t>(std::clamp(std::ceil(low), 0.0, w));
    end = static_cast<size_t>(std::clamp(std::floor(high) + 1, 0.0, w));
    if (end < first) end = first;
  }

  // One output row: the block of `factor_` rows (fewer at the bottom) averaged. An
  // enhanced pixel whose block's centre looks past the Earth is space: black.
  Status Emit() {
    const uint64_t max = grey_table_.size() - 1;
    const size_t f = static_cast<size_t>(factor_);
    const double centre_line = static_cast<double>(in_line_ - block_rows_) + (block_rows_ - 1) / 2.0;
    double disc_low = -1e300, disc_high = 1e300;
    if (nav_.usable()) std::tie(disc_low, disc_high) = EarthColumns(nav_, centre_line);
    for (size_t x = 0; x < out_width_; ++x) {
      const size_t columns = std::min(f, in_width_ - x * f);
      const size_t count = static_cast<size_t>(
          std::min(sums_[x] / (columns * static_cast<uint64_t>(block_rows_)), max));
      grey_row_[x] = grey_table_[count];
      const double centre = static_cast<double>(x * f) + (columns - 1) / 2.0;
      const bool space = centre < disc_low || centre > disc_high;
      if (!colour_table_.empty()) {
        if (space) {
          std::fill_n(&enhanced_row_[3 * x], 3, 0);
        } else {
          std::copy(colour_table_[count].begin(), colour_table_[count].end(), &enhanced_row_[3 * x]);
        }
      } else if (!stretch_table_.empty()) {
        enhanced_row_[x] = space ? 0 : stretch_table_[count];
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    block_rows_ = 0;
    if (Status s = grey_->Row(grey_row_.data()); !s.ok()) return NotWritten(s, "writing the picture");
    if (enhanced_) {
      if (Status s = enhanced_->Row(enhanced_row_.data()); !s.ok()) {
        return NotWritten(s, "writing the enhanced picture");
      }
    }
    // The thumbnail's block sums, of the row a person looks at.
    const uint8_t* shown = enhanced_ ? enhanced_row_.data() : grey_row_.data();
    for (size_t x = 0; x < out_width_; ++x) {
      for (size_t c = 0; c < thumb_channels_; ++c) {
        thumb_sums_[(x / thumb_factor_) * thumb_channels_ + c] += shown[x * thumb_channels_ + c];
      }
    }
    if (++thumb_rows_ == thumb_factor_) return EmitThumbnail();
    return Status();
  }

  Status EmitThumbnail() {
    for (size_t x = 0; x < thumb_width_; ++x) {
      const uint64_t columns = std::min(thumb_factor_, out_width_ - x * thumb_factor_);
      const uint64_t n = columns * thumb_rows_;
      for (size_t c = 0; c < thumb_channels_; ++c) {
        const size_t at = x * thumb_channels_ + c;
        thumb_row_[at] = static_cast<uint8_t>((thumb_sums_[at] + n / 2) / n);
      }
    }
    std::fill(thumb_sums_.begin(), thumb_sums_.end(), 0);
    thumb_rows_ = 0;
    if (Status s = thumb_->Row(thumb_row_.data()); !s.ok()) return NotWritten(s, "writing the thumbnail");
    return Status();
  }

  // A failure told with the product it fails and the step: "goes16/fd/ch14/...: not
  // written: cannot write: No space left on device (writing the sidecar)".
  Status NotWritten(const Status& s, const std::string& step) const {
    return Status::Failed(stem_ + ": not written: " + s.why() + " (" + step + ")");
  }

  json Sidecar(const image_description& image, const std::string& grey,
               const std::string& enhanced) const {
    json paths = json::array();
    for (const std::string& p : image.paths) paths.push_back(Absolute(p));
    json cal = nullptr;
    if (!calibration_.name.empty() || !calibration_.unit.empty()) {
      cal = {{"name", calibration_.name}, {"unit", calibration_.unit}};
    }
    json j = {
        {"satellite", id_.satellite},
        {"instrument", id_.instrument},
        {"channel", id_.channel},
        {"region", id_.region},
        {"time", IsoTime(id_.time_ms)},
        {"time_source", TimeSourceName(id_.source)},
        {"complete", image.complete},
        {"missing_segments", image.missing},
        {"segments_received", image.paths.size()},
        {"segments_expected", image.expected},
        {"width", out_width_},
        {"height", out_height_},
        {"full_width", image.width},
        {"full_height", image.height},
        {"bits", image.bits},
        {"downscale", factor_},
        {"navigation", Navigation(area_)},
        {"calibration", cal},
        {"image_name", image.name},
        {"image", FileNameOf(grey)},
        {"thumbnail", FileNameOf(thumb_name_)},
        {"enhancement", EnhancementName(enhanced.empty() ? enhancement::none : enhancement_)},
        {"source_files", paths},
    };
    if (!enhanced.empty()) j["enhanced_image"] = FileNameOf(enhanced);
    if (id_.product_id >= 0) {
      j["product_id"] = id_.product_id;
      j["product_subid"] = id_.product_subid;
    }
    return j;
  }

  ProductMaker& m_;
  Status prepared_;
  header_area area_;
  product_identity id_;
  calibration calibration_;
  enhancement enhancement_ = enhancement::none;
  disc_navigation nav_;
  image_geometry geometry_;
  std::string ext_;
  std::string stem_;  // relative to the products folder
  bool declined_ = false;  // left out: too small, or over the bound of products a minute
  bool replaced_ = false;  // an earlier writing of the product was there
  int factor_ = 1;
  size_t in_width_ = 0;
  int in_line_ = 0;  // input lines taken in this pass
  size_t out_width_ = 0;
  int out_height_ = 0;
  std::vector<uint64_t> sums_;  // of the block's samples, per output column
  int block_rows_ = 0;
  std::vector<uint64_t> histogram_;  // of the counts on the Earth's disc, for the stretch
  std::vector<uint8_t> grey_table_;  // count -> 8-bit grey
  std::vector<std::array<uint8_t, 3>> colour_table_;  // count -> RGB (infrared, water vapour)
  std::vector<uint8_t> stretch_table_;                // count -> grey (visible)
  std::vector<uint8_t> grey_row_;
  std::vector<uint8_t> enhanced_row_;
  std::unique_ptr<Picture> grey_;
  std::unique_ptr<Picture> enhanced_;
  // The thumbnail: output rows summed in blocks of thumb_factor_ x thumb_factor_.
  bool thumb_jpeg_ = true;
  std::string thumb_name_;  // relative to the products folder
  size_t thumb_factor_ = 1, thumb_width_ = 0, thumb_height_ = 0, thumb_channels_ = 1;
  size_t thumb_rows_ = 0;
  std::vector<uint64_t> thumb_sums_;
  std::vector<uint8_t> thumb_row_;
  std::unique_ptr<Picture> thumb_;
};

// What the handlers need of the maker.
class ProductMaker::Host : public HandlerHost {
 public:
  explicit Host(ProductMaker& maker) : m_(maker) {}
  const std::string& Dir() const override { return m_.dir_; }
  std::string Place(const std::string& relative_stem, const std::vector<std::string>& suffixes,
                    const std::string& owner,
                    const std::function<bool(const std::string&, const std::string&)>& earlier,
                    bool* replaced) override {
    return m_.Target(relative_stem, suffixes, owner, earlier, replaced);
  }
  bool Room(const std::string& what) override { return m_.Room(what); }
  void Written(const product_event& event, const std::vector<std::string>& files,
               const std::string& owner) override {
    for (const std::string& f : files) m_.Remember(m_.dir_ + "/" + f, owner);
    m_.Count(m_.written_);
    if (!event.complete) m_.Count(m_.partial_);
    if (event.rewritten) m_.Count(m_.rewritten_);
    m_.Post(event);
  }
  void Report(bool problem, const std::string& line) override { m_.report_(problem, line); }
  void LeftOut() override { m_.Count(m_.left_pairs_); }
  void Skipped() override { m_.Count(m_.skipped_); }
  void Failed() override { m_.Count(m_.failed_); }

 private:
  ProductMaker& m_;
};

ProductMaker::ProductMaker(products_config config, std::string dir, product_report report)
    : config_(std::move(config)),
      dir_(std::move(dir)),
      report_(std::move(report)),
      host_(std::make_unique<Host>(*this)),
      handlers_(config_.handlers.empty()
                    ? nullptr
                    : std::make_unique<Handlers>(config_.handlers, *host_, config_.jpeg_quality)),
      images_(std::make_unique<Images>(*this)),
      assembler_(image_options{.output_dir = "", .depth = 8, .sink = images_.get()}, report_) {}

// Defined here because the unique_ptr needs the complete Images to delete it, and the header only
// declares that class.
ProductMaker::~ProductMaker() = default;

product_counts ProductMaker::Counts() const {
  const auto get = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
  return {get(written_), get(partial_), get(rewritten_), get(filtered_count_), get(failed_),
          get(skipped_), get(left_small_) + get(left_rate_) + get(left_members_) + get(left_pairs_)};
}

void ProductMaker::LeftOutSmall(const std::string& image_name, int width, int height) {
  // A segmented image counts once, however often it is put together.
  if (!small_.insert(image_name).second) return;
  small_order_.push_back(image_name);
  if (small_order_.size() > kRemembered) {
    small_.erase(small_order_.front());
    small_order_.pop_front();
  }
  if (left_small_.fetch_add(1, std::memory_order_relaxed) == 0) {
    report_(true, image_name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                      ", fewer than " + std::to_string(config_.min_image_pixels) +
                      " pixels (min_image_pixels): left out; those after it are counted");
  }
}

bool ProductMaker::Room(const std::string& what) {
  if (config_.max_products_per_minute <= 0) return true;
  constexpr int64_t kMinute = 60000;
  const int64_t clock = header_clock_ && stream_ms_ != INT64_MIN ? stream_ms_ : received_clock_;
  if (window_start_ == INT64_MIN || clock >= window_start_ + kMinute || clock < window_start_) {
    window_start_ = clock;
    window_products_ = 0;
    window_told_ = false;
  }
  if (window_products_ < static_cast<uint64_t>(config_.max_products_per_minute)) {
    ++window_products_;
    return true;
  }
  Count(left_rate_);
  if (!window_told_) {
    window_told_ = true;
    report_(true, what + ": over " + std::to_string(config_.max_products_per_minute) +
                      " products in a minute (max_products_per_minute): left out, and the "
                      "others of this minute; counted");
  }
  return false;
}

// An empty list lets everything through; a filled one needs an exact match, upper and lower case
// included. All four lists must agree.
bool ProductMaker::Wanted(const product_identity& id) {
  const auto in = [](const std::vector<std::string>& list, const std::string& value) {
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
  };
  return in(config_.satellites, id.satellite) && in(config_.regions, id.region) &&
         in(config_.channels, id.channel) &&
         (config_.product_ids.empty() ||
          std::find(config_.product_ids.begin(), config_.product_ids.end(), id.product_id) !=
              config_.product_ids.end());
}

std::string ProductMaker::Target(
    const std::string& laid_out_stem, const std::vector<std::string>& suffixes,
    const std::string& owner,
    const std::function<bool(const std::string&, const std::string&)>& earlier, bool* replaced) {
  bool cut = false;
  const std::string relative_stem = CutNames(laid_out_stem, suffixes, &cut);
  if (cut) report_(false, laid_out_stem + ": name cut to 255 bytes");
  const std::string parent = fs::path(dir_ + "/" + relative_stem).parent_path().string();
  if (const Status made = CreateOutputDirectory(parent); !made.ok()) {
    report_(true, parent + ": " + made.why());
    return "";
  }
  // A name is free when nothing is at any of the product's paths, or what is there is
  // this owner's product (written again, in this run or an earlier one).
  for (int n = 0; n < 1000; ++n) {
    const std::string stem = n == 0 ? relative_stem : relative_stem + "-" + std::to_string(n);
    bool free = true, again = false;
    for (const std::string& suffix : suffixes) {
      const std::string path = dir_ + "/" + stem + suffix;
      std::error_code error;
      const fs::file_status status = fs::symlink_status(path, error);
      if (!fs::exists(status)) continue;
      const auto mine = ours_.find(path);
      if (mine != ours_.end() && mine->second == owner) {
        again = true;
      } else if (fs::is_regular_file(status) && earlier && earlier(stem, path)) {
        again = true;
      } else {
        free = false;
        break;
      }
    }
    if (free) {
      if (replaced != nullptr) *replaced = again;
      return stem;
    }
  }
  report_(true, relative_stem + ": no free name beside it");
  return "";
}

void ProductMaker::Remember(const std::string& path, const std::string& owner) {
  // second is true only for a new path, so each path stands once in the queue. Beyond kRemembered
  // the oldest is forgotten; a file still there then counts as foreign, and its product would take
  // the next free name.
  if (ours_.insert_or_assign(path, owner).second) {
    ours_order_.push_back(path);
    if (ours_order_.size() > kRemembered) {
      ours_.erase(ours_order_.front());
      ours_order_.pop_front();
    }
  }
}

void ProductMaker::AllowSources(const std::string& dir) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(dir, error), error);
  if (!error) source_trees_.push_back(canonical.string());
}

bool ProductMaker::MayRead(const std::string& path) const {
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error || !fs::is_regular_file(canonical, error)) return false;
  if (source_folders_.count(canonical.parent_path().string()) != 0) return true;
  for (const std::string& tree : source_trees_) {
    const fs::path relative = canonical.lexically_relative(tree);
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
}

void ProductMaker::Resume(const header_area& area, const product_identity& segment_id,
                          const std::string& path, double now) {
  // An image whose segments the assembler holds has them already; one it does not (the
  // first segment this run, or one that came after the image was written and forgotten)
  // takes those its sidecar lists.
  const lrit_headers& h = area.headers;
  const std::string key = SegmentedImageKey(h, path);
  if (key.empty() || assembler_.Holds(key)) return;
  const std::string text = h.annotation.empty() ? FileNameOf(path) : h.annotation;
  const std::string image_name =
      ImageName(text, SegmentNumber(h), h.noaa.present ? 3 : 2);
  product_identity id = segment_id;
  id.name = OwnImageName(image_name);
  const std::string ext = config_.image_format == "jpeg" ? "jpg" : "png";
  bool cut = false;
  const std::string stem = CutNames(Stem(ExpandLayout(config_.layout, id, ext)), {}, &cut);
  std::error_code error;
  const std::string here = fs::weakly_canonical(fs::absolute(path, error), error).string();
  // The image's earlier sidecar: at the layout's name, or a free name beside it.
  for (int n = 0; n < 10; ++n) {
    const json side =
        ReadSidecar(dir_ + "/" + (n == 0 ? stem : stem + "-" + std::to_string(n)) + ".json");
    if (!side.is_object() || SidecarText(side, "image_name") != image_name) continue;
    const auto sources = side.find("source_files");
    if (sources == side.end() || !sources->is_array()) return;
    int taken = 0;
    for (const json& source : *sources) {
      if (!source.is_string()) continue;
      const std::string earlier = source.get<std::string>();
      // Only a segment of this image, other than the one at hand, from a folder this run
      // reads.
      if (fs::weakly_canonical(earlier, error).string() == here || !MayRead(earlier)) continue;
      Result<header_area> read = ReadHeaderArea(earlier);
      if (!read.ok() || SegmentedImageKey(read.value().headers, earlier) != key ||
          SegmentNumber(read.value().headers) == SegmentNumber(h)) {
        continue;
      }
      if (assembler_.Add(earlier, now) == open_result::image) ++taken;
    }
    if (taken > 0) {
      report_(false, path + ": with " + std::to_string(taken) +
                         " segment" + (taken == 1 ? "" : "s") + " of an earlier run (" +
                         dir_ + "/" + (n == 0 ? stem : stem + "-" + std::to_string(n)) + ".json)");
    }
    return;
  }
}

void ProductMaker::PlaceOther(const header_area& area, product_identity id,
                              const std::string& path) {
  // Files other than images are small (text, zips of a few files); one this large is not
  // one of them and is not read whole into memory.
  constexpr uintmax_t kMaxOtherFile = 64 << 20;
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error || size > kMaxOtherFile) {
    report_(true, path + ": " + (error ? error.message() : "larger than 64 MiB, not made a product"));
    Count(failed_);
    return;
  }
  std::vector<uint8_t> file(static_cast<size_t>(size));
  FILE* f = std::fopen(path.c_str(), "rb");
  const bool read = f != nullptr && std::fread(file.data(), 1, file.size(), f) == file.size();
  if (f != nullptr) std::fclose(f);
  if (!read) {
    report_(true, path + ": cannot read");
    Count(failed_);
    return;
  }
  Result<std::vector<other_output>> outputs = OtherOutputs(file, area.headers);
  if (!outputs.ok()) {
    report_(true, path + ": " + outputs.why());
    Count(failed_);
    return;
  }
  // What the file is stands where an image's channel would.
  const bool other = std::any_of(outputs.value().begin(), outputs.value().end(),
                                 [](const other_output& o) { return o.kind == "other"; });
  if (id.channel == "unknown" && !outputs.value().empty()) {
    const std::string& kind = outputs.value().front().kind;
    id.channel = PathWord(kind == "nws-image" ? "nws" : kind);
  }
  const bool members = UnpacksZip(file, area.headers);
  // A file's outputs share its name: "X.dcs" and the JSON about it, "X.json".
  const std::string own = OwnFileName(area.headers.annotation, outputs.value().empty() ? "" : outputs.value().front().ext);
  // The products: each output with the JSON about it that follows (a DCS file's, an
  // unknown file's); each member of a zip is a product of its own, written or failed
  // whatever becomes of the others.
  std::vector<std::vector<const other_output*>> groups;
  for (const other_output& o : outputs.value()) {
    const bool beside = o.kind == "dcs-header-json" || o.kind == "other-json";
    if (beside && !groups.empty()) {
      groups.back().push_back(&o);
    } else {
      groups.push_back({&o});
    }
  }
  uint64_t filtered = 0, member_index = 0, over_members = 0;
  for (const std::vector<const other_output*>& group : groups) {
    if (group.front()->emwin_text && !config_.emwin_text) {
      ++filtered;
      continue;
    }
    if (members && config_.max_zip_members > 0 &&
        member_index++ >= static_cast<uint64_t>(config_.max_zip_members)) {
      ++over_members;
      continue;
    }
    if (!Room(path)) continue;
    struct staged {
      const other_output* output;
      std::string product;  // relative to the products folder
      bool again = false;
      WholeFile file;
    };
    std::vector<std::unique_ptr<staged>> files;
    std::string failure;
    for (const other_output* o : group) {
      // A zip's member keeps its own name and extension; any other file is named by its
      // annotation.
      product_identity named = id;
      std::string ext = o->ext;
      if (members) {
        const size_t dot = o->ext.rfind('.');
        named.name = dot == std::string::npos || dot == 0 ? o->ext : o->ext.substr(0, dot);
        ext = dot == std::string::npos || dot == 0 ? "" : o->ext.substr(dot + 1);
      } else {
        named.name = own;
      }
      if (o->kind == "text" || o->kind == "emwin") {
        named.awips = AwipsIdentifier(o->bytes, members ? o->ext : area.headers.annotation);
      }
      // Unknown files, and the report beside each, go under other/.
      const std::string relative =
          (other ? "other/" : "") + ExpandLayout(config_.other_layout, named, ext);
      const std::string suffix = ext.empty() ? "" : "." + ext;
      // What follows a member's last dot is kept whole when it is the length of an
      // extension; a longer one is part of the name, cut with it.
      constexpr size_t kLongestExtension = 16;
      const bool ends = !suffix.empty() && suffix.size() <= kLongestExtension &&
                        relative.size() > suffix.size() &&
                        relative.compare(relative.size() - suffix.size(), suffix.size(), suffix) == 0;
      // The same file made a product before (this run or an earlier one) holds the same
      // bytes: it is written again in its place.
      const auto earlier = [o](const std::string&, const std::string& at) { return Holds(at, o->bytes); };
      auto one = std::make_unique<staged>();
      one->output = o;
      const std::string stem =
          Target(ends ? relative.substr(0, relative.size() - suffix.size()) : relative,
                 {ends ? suffix : ""}, path, earlier, &one->again);
      if (stem.empty()) {
        failure = relative + ": not written: no name for it";
        break;
      }
      one->product = stem + (ends ? suffix : "");
      const std::string target = dir_ + "/" + one->product;
      Status s = one->file.Create(target);
      if (s.ok() && std::fwrite(o->bytes.data(), 1, o->bytes.size(), one->file.stream()) != o->bytes.size()) {
        s = Status::Failed("cannot write: " + std::string(std::strerror(errno)));
      }
      if (s.ok()) s = one->file.Close(false);
      if (!s.ok()) {
        failure = one->product + ": not written: " + s.why() + " (writing " + o->kind + " from " + path + ")";
        break;
      }
      files.push_back(std::move(one));
    }
    // The files of a product take their names together, or none does.
    for (size_t i = 0; failure.empty() && i < files.size(); ++i) {
      if (Status s = files[i]->file.Place(); !s.ok()) {
        for (size_t j = 0; j < i; ++j) std::remove((dir_ + "/" + files[j]->product).c_str());
        failure = files[i]->product + ": not written: " + s.why();
      }
    }
    if (!failure.empty()) {
      report_(true, failure);
      Count(failed_);
      continue;
    }
    product_event event;
    for (const std::unique_ptr<staged>& one : files) {
      const std::string target = dir_ + "/" + one->product;
      Remember(target, path);
      report_(false, target + ": " + one->output->kind + " from " + path + (one->again ? ", written again" : ""));
      event.rewritten = event.rewritten || one->again;
    }
    event.satellite = id.satellite;
    event.region = id.region;
    event.channel = id.channel;
    event.kind = EventKind(files.front()->output->kind);
    event.path = files.front()->product;
    // The JSON about the file is its sidecar.
    if (files.size() > 1) event.sidecar = files[1]->product;
    event.time_ms = id.time_ms;
    event.complete = true;
    Count(written_);
    if (event.rewritten) Count(rewritten_);
    Post(event);
  }
  if (over_members > 0) {
    left_members_.fetch_add(over_members, std::memory_order_relaxed);
    report_(true, path + ": a zip of " + std::to_string(member_index) + " members, the first " +
                      std::to_string(config_.max_zip_members) + " unpacked (max_zip_members): " +
                      std::to_string(over_members) + " left out");
  }
  if (filtered > 0 && filtered == groups.size()) Count(filtered_count_);
}

void ProductMaker::Add(const std::string& path, int64_t received_ms) {
  {
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::absolute(path, error), error).parent_path();
    if (!error) source_folders_.insert(folder.string());
  }
  // The bound on products a minute runs on the received clock: when each file came off
  // the downlink (live, now; from an archive, when file output finished it), never the
  // headers' times, which the sender sets.
  received_clock_ = std::max(received_clock_, received_ms);
  Result<header_area> read = ReadHeaderArea(path);
  if (!read.ok()) {
    report_(true, path + ": " + read.why());
    Count(failed_);
    return;
  }
  const header_area& area = read.value();
  const product_identity id = Identify(area, received_ms);
  if (id.source != time_source::received) stream_ms_ = std::max(stream_ms_, id.time_ms);
  const lrit_headers& h = area.headers;
  // GK-2A's lossy segments (image structure compression 2, no NOAA header) are JPEG
  // streams the assembler decodes into one picture, not pictures of their own.
  const bool image = IsRasterImage(area.bytes, h) ||
                     (h.file_type == 0 && h.image.present && h.image.compression == 2 && !h.noaa_header);

  if (!Wanted(id)) {
    // A segmented image counts once, however many of its segments come.
    const std::string key =
        image ? ImageName(h.annotation, h.noaa.present ? h.noaa.segment : h.gk2a.present ? h.gk2a.segment : -1,
                          h.noaa.present ? 3 : 2)
              : path;
    if (filtered_.insert(key).second) {
      Count(filtered_count_);
      filtered_order_.push_back(key);
      if (filtered_order_.size() > kRemembered) {
        filtered_.erase(filtered_order_.front());
        filtered_order_.pop_front();
      }
    }
  } else if (image) {
    const double now = stream_ms_ == INT64_MIN ? 0 : static_cast<double>(stream_ms_) / 1000;
    Resume(area, id, path, now);
    const open_result added = assembler_.Add(path, now);
    if (added == open_result::unsupported) Count(skipped_);
    if (added == open_result::not_image) PlaceOther(area, id, path);
    assembler_.WriteComplete();
  } else {
    PlaceOther(area, id, path);
  }
  if (stream_ms_ != INT64_MIN) {
    assembler_.WriteStale(static_cast<double>(stream_ms_) / 1000, config_.segment_timeout_seconds);
    if (handlers_) handlers_->Expire(stream_ms_);
  }
  const uint64_t failures = static_cast<uint64_t>(assembler_.Failures());
  failed_.fetch_add(failures - assembler_failures_, std::memory_order_relaxed);
  assembler_failures_ = failures;
}

void ProductMaker::Finish() {
  assembler_.WriteAll();
  if (handlers_) handlers_->Finish();
  const auto get = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
  if (get(left_small_) + get(left_rate_) + get(left_members_) > 0) {
    report_(true, "left out: " + std::to_string(get(left_small_)) + " images of fewer than " +
                      std::to_string(config_.min_image_pixels) + " pixels, " +
                      std::to_string(get(left_rate_)) + " products over " +
                      std::to_string(config_.max_products_per_minute) + " a minute, " +
                      std::to_string(get(left_members_)) + " zip members over " +
                      std::to_string(config_.max_zip_members) + " a zip");
  }
  const uint64_t failures = static_cast<uint64_t>(assembler_.Failures());
  failed_.fetch_add(failures - assembler_failures_, std::memory_order_relaxed);
  assembler_failures_ = failures;
}

void ProductOutput::OnFileEvent(const file_event& event) {
  // Completed files only, read back from where they lie under their names.
  if (event.kind != file_event_kind::done) return;
  // The event comes when the file is done, so the present time serves as its received time.
  maker_.Add(event.path, NowMs());
}

bool ProductOutput::Finish() {
  maker_.Finish();
  // False if a file failed at any time in the run, not just in this last step.
  return maker_.Counts().failed == 0;
}

std::unique_ptr<ProductOutput> StartProducts(const products_config& config, const std::string& dir,
                                             product_report report) {
  for (const std::string* layout : {&config.layout, &config.other_layout}) {
    if (const Status checked = CheckLayout(*layout); !checked.ok()) {
      report(true, checked.why());
      return nullptr;
    }
  }
  if (const Status made = CreateOutputDirectory(dir); !made.ok()) {
    report(true, "cannot create products directory '" + dir + "': " + made.why());
    return nullptr;
  }
  return std::make_unique<ProductOutput>(config, dir, std::move(report));
}

}  // namespace lrit::products
