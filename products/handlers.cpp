/*
 * Turns the rows of a satellite image into the pictures its matching handlers ask for. Begin
 * starts an Output per handler; Row averages blocks of samples, looks the mean count up in a table
 * and streams the result to a Writer; End closes the files and writes sidecars and events. A false
 * colour instead leaves a reduced plane in its handler's State until Pair finds the partner and
 * Combine multiplies the two. An image is fed as Begin, then its rows from the top, then End or
 * Abort; Expire and Finish drop planes left without a partner.
 */
#include "products/handlers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/disk.h"
#include "common/temporary.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "products/animation.h"
#include "products/layout.h"
#include "products/picture.h"
#include "products/sidecar.h"

namespace lrit::products {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a geo stage for handler `h`'s crop and overlay is started with, on an image of
// `satellite` with `geometry` (its first segment's `headers`, null where there are none),
// `downscale` input pixels an output pixel.
geo_request GeoRequest(const handler_config& h, const std::string& satellite,
                       const image_geometry& geometry, const header_area* headers, int downscale) {
  geo_request request;
  request.handler = h.name;
  request.satellite = satellite;
  request.crop = h.has_crop;
  request.box = h.crop;
  request.overlay = h.has_overlay;
  request.lines = h.overlay;
  request.image = geometry;
  request.headers = headers;
  request.downscale = downscale;
  return request;
}

// An empty list sets no condition, so a handler that names no satellites, regions or channels
// takes them all.
bool In(const std::vector<std::string>& list, const std::string& value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

// A stem may carry directories from the name template; sidecars name their files without them,
// relative to the sidecar's own place.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path is tidied as text only (lexically_normal does not look at the disk), and when the
// working directory cannot be had the path is given back as it came instead of failing the
// sidecar.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path a = fs::absolute(path, error);
  return error ? path : a.lexically_normal().string();
}

json SourceList(const std::vector<std::string>& paths) {
  json list = json::array();
  for (const std::string& p : paths) list.push_back(Absolute(p));
  return list;
}

json GeometryJson(const image_geometry& g) {
  // Becomes a JSON null in the sidecar, so "navigation" is present as a key even for an image
  // without a record.
  if (!g.navigated) return nullptr;
  json j = {{"projection", g.projection}, {"cfac", g.cfac}, {"lfac", g.lfac},
            {"coff", g.coff},             {"loff", g.loff}, {"segment_first_line", g.segment_first_line}};
  if (g.has_sub_satellite_longitude) j["sub_satellite_longitude"] = g.sub_satellite_longitude;
  return j;
}

// The gradient a handler colours with, and its name for the sidecar.
std::vector<gradient_stop> StopsOf(const handler_config& h, const std::string& channel, std::string& name) {
  // First match wins: the handler's own stops, then a gradient it names, then "sandwich" for a
  // false colour, then the one that goes with the channel. `name` is set on both ways out, since
  // the callers put it in the sidecar.
  if (!h.gradient.empty()) {
    name = "custom";
    return h.gradient;
  }
  name = !h.gradient_name.empty()        ? h.gradient_name
         : h.output == "false-colour"    ? std::string("sandwich")
                                         : ChannelGradientName(channel);
  return NamedGradient(name);
}

// A false colour keeps its infrared image's brightness temperatures in one byte each:
// 150 K to 350 K in steps of 0.78 K, finer than any gradient's colours change.
constexpr double kIndexLow = 150, kIndexSpan = 200;

// Thumbnails as the default products make them.
constexpr int kThumbnailSize = 256;
constexpr int kThumbnailQuality = 80;
// The inverse of the scaling in Output::Start, and the two must change together. Index 0 is 150 K,
// 255 is 350 K; 200 K is stored as 64 and read back as about 200.2 K.
double IndexKelvin(int index) { return kIndexLow + index * kIndexSpan / 255; }

// Whether the centre of input pixels [x, x + n) of `line` is off the Earth's disc.
bool Space(const disc_navigation& nav, double low, double high, double column) {
  // The bounds themselves count as Earth. Without usable navigation nothing is taken for space, so
  // the pixels keep the colour of their counts.
  return nav.usable() && (column < low || column > high);
}

// Leaves the file written and closed but not yet under its name; the caller calls Place once
// everything that belongs with it has been written too.
Status WriteAll(WholeFile& file, const std::string& path, const std::string& bytes) {
  if (Status s = file.Create(path); !s.ok()) return s;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
    return Status::Failed("cannot write: " + std::string(std::strerror(errno)));
  }
  return file.Close(false);
}

}  // namespace

// A false colour's image waiting for the other of its pair.
struct Handlers::Plane {
    std::string image_name;
    product_identity id;
    std::vector<std::string> sources;
    bool visible = false;
    bool calibrated = false;  // an infrared image whose table gave kelvin
    bool complete = true;
    // width and height are the reduced plane's, each pixel standing for factor x factor input
    // pixels of the window; the full sizes below are the image's before crop and reduction.
    int width = 0, height = 0, factor = 1;
    int full_width = 0, full_height = 0;
    pixel_window window;
    image_geometry geometry;
    std::string calibration_name;
  std::vector<uint8_t> values;  // visible: brightness; infrared: kelvin index
};

// What a handler keeps from one image to the next. Handlers holds each State by pointer, so the
// references that an Output and a Writer keep to it stay good.
struct Handlers::State {
  handler_config config;
  std::unique_ptr<Animation> animation;
  bool told_geo = false;     // the geo stage's failure told once
  bool told_gif = false;     // a build without giflib told once
  // In order of arrival, oldest at the front, with at most one plane per image name: Pair takes
  // out an earlier writing before it adds a new one.
  std::deque<Plane> pending;
  // The images of the latest false colours made: one written again (late segments) after
  // its pair was made keeps the false colour of its earlier writing, not waiting again.
  std::deque<std::string> paired;
};

// A picture of a handler being written: rows in, then the sidecar, the product event, and
// the animation's next frame.
class Handlers::Writer {
 public:
  // The host and the state are kept by reference and must outlive the writer. The sizes are those
  // of the output, after crop and downscale, and Row must be called once for each of `height` rows
  // between Open and Finish.
  Writer(HandlerHost& host, State& state, product_identity id, std::string owner,
         std::string image_name, int width, int height, bool colour)
      : host_(host), state_(state), id_(std::move(id)), owner_(std::move(owner)),
        image_name_(std::move(image_name)), width_(width), height_(height), colour_(colour) {}

  // Where it goes, and its file opened. Fails, saying why.
  Status Open(int jpeg_quality) {
    const handler_config& h = state_.config;
    // Set before the template is expanded, because the expansion reads the identity and the name
    // may use the handler.
    id_.handler = h.name;
    Result<std::string> relative = ExpandNameTemplate(h.name_template, id_);
    if (!relative.ok()) return Status::Failed("handler '" + h.name + "': " + relative.why());
    ext_ = h.format == "jpeg" ? "jpg" : "png";
    const std::string image_name = image_name_, handler = h.name;
    const std::string dir = host_.Dir();
    // An earlier writing of this handler's picture of this image: its sidecar says so.
    const auto earlier = [dir, image_name, handler](const std::string& stem, const std::string&) {
      // Both the handler and the image must match: two handlers can make pictures of the same
      // image, and one handler makes pictures of many. The object test covers a stem whose sidecar
      // gives no JSON object.
      const json side = ReadSidecar(dir + "/" + stem + ".json");
      return side.is_object() && SidecarText(side, "handler") == handler &&
             SidecarText(side, "image_name") == image_name;
    };
    // Holds its own leading dot, unlike ext_, so it is joined to the stem directly.
    thumb_ext_ = JPEG_SUPPORT ? ".thumb.jpg" : ".thumb.png";
    // One stem has to serve picture, sidecar and thumbnail, so all three endings are asked for
    // together. replaced_ later marks the event as a rewriting.
    stem_ = host_.Place(relative.value(), {"." + ext_, ".json", thumb_ext_}, owner_, earlier, &replaced_);
    if (stem_.empty()) return Status::Failed(relative.value() + ": no name for it");
    picture_ = std::make_unique<Picture>();
    if (Status s = picture_->Open(host_.Dir() + "/" + stem_ + "." + ext_, width_, height_, colour_,
                                  ext_ == "jpg", jpeg_quality);
        !s.ok()) {
      return NotWritten(s, "writing the picture");
    }
    // The thumbnail for listings (the dashboard), as the default products have one:
    // about kThumbnailSize pixels on the longer side, each pixel a block's average.
    const int channels = colour_ ? 3 : 1;
    // Rounded up, so the longer side ends at 256 or less. For 5424 pixels the factor is (5424 +
    // 255) / 256 = 22 and the thumbnail side (5424 + 21) / 22 = 247. A picture smaller than 256
    // keeps factor 1 and is not enlarged.
    thumb_factor_ = std::max(1, (std::max(width_, height_) + kThumbnailSize - 1) / kThumbnailSize);
    thumb_width_ = (width_ + thumb_factor_ - 1) / thumb_factor_;
    const int thumb_height = (height_ + thumb_factor_ - 1) / thumb_factor_;
    // Only one row of blocks is summed at a time, so the memory needed follows the thumbnail's
    // width and not the picture's height.
    thumb_sums_.assign(static_cast<size_t>(thumb_width_) * channels, 0);
    thumb_row_.assign(static_cast<size_t>(thumb_width_) * channels, 0);
    thumb_ = std::make_unique<Picture>();
    if (Status s = thumb_->Open(host_.Dir() + "/" + stem_ + thumb_ext_, thumb_width_, thumb_height, colour_,
                                JPEG_SUPPORT, kThumbnailQuality);
        !s.ok()) {
      return NotWritten(s, "writing the thumbnail");
    }
    if (state_.animation) {
      // Animation decides how far a frame is reduced. Frames are gathered as three channels even
      // for a grey picture, so the sums and the frame buffer are sized by 3 whatever colour_ says.
      frame_factor_ = state_.animation->FrameFactor(width_, height_);
      frame_width_ = (width_ + frame_factor_ - 1) / frame_factor_;
      frame_height_ = (height_ + frame_factor_ - 1) / frame_factor_;
      frame_sums_.assign(static_cast<size_t>(frame_width_) * 3, 0);
      frame_.reserve(static_cast<size_t>(frame_width_) * static_cast<size_t>(frame_height_) * 3);
    }
    return Status();
  }

  // The next row: width bytes of grey, or 3 x width of red, green, blue.
  Status Row(const uint8_t* row) {
    // The row goes to the full picture first, then the same row is added into the thumbnail's and
    // the frame's sums, so all three come from one pass and the image is never held whole.
    if (Status s = picture_->Row(row); !s.ok()) return NotWritten(s, "writing the picture");
    {
      const size_t f = static_cast<size_t>(thumb_factor_), channels = colour_ ? 3 : 1;
      for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
        for (size_t c = 0; c < channels; ++c) thumb_sums_[(x / f) * channels + c] += row[x * channels + c];
      }
      // A full block of rows is averaged and written at once; rows left over at the bottom wait
      // for Finish.
      if (++thumb_rows_ == thumb_factor_) {
        if (Status s = ThumbRow(); !s.ok()) return s;
      }
    }
    if (state_.animation) {
      const size_t f = static_cast<size_t>(frame_factor_);
      for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
        // A grey row has one byte per pixel, which is added to all three sums.
        for (size_t c = 0; c < 3; ++c) frame_sums_[(x / f) * 3 + c] += row[colour_ ? 3 * x + c : x];
      }
      if (++frame_rows_ == frame_factor_) FrameRow();
    }
    return Status();
  }

  // Closes the picture, writes the sidecar (`about`, to which the common fields are
  // added), places both and tells the product.
  Status Finish(json about, bool complete, bool again) {
    if (Status s = picture_->Close(false); !s.ok()) return NotWritten(s, "writing the picture");
    // When the height is not a multiple of the factor, the last rows have not filled a block. They
    // must be written before the thumbnail is closed, or it would be a row short of the height
    // given to Open.
    if (thumb_rows_ > 0) {
      if (Status s = ThumbRow(); !s.ok()) return s;
    }
    if (Status s = thumb_->Close(false); !s.ok()) return NotWritten(s, "writing the thumbnail");
    const std::string picture = stem_ + "." + ext_;
    const std::string thumbnail = stem_ + thumb_ext_;
    const std::string sidecar = stem_ + ".json";
    // These common fields are set after the caller's, so they win over a field of the same name in
    // `about`.
    about["handler"] = state_.config.name;
    about["output"] = state_.config.output;
    about["image_name"] = image_name_;
    about["image"] = FileNameOf(picture);
    about["thumbnail"] = FileNameOf(thumbnail);
    about["width"] = width_;
    about["height"] = height_;
    about["satellite"] = id_.satellite;
    about["region"] = id_.region;
    about["channel"] = id_.channel;
    about["time"] = IsoTime(id_.time_ms);
    about["time_source"] = TimeSourceName(id_.source);
    about["complete"] = complete;
    // Names from the stream may hold bytes that are not UTF-8. The replace handler swaps them for
    // the replacement character, where dump's default would throw.
    const std::string text = about.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    WholeFile side;
    if (Status s = WriteAll(side, host_.Dir() + "/" + sidecar, text); !s.ok()) {
      return NotWritten(s, "writing the sidecar");
    }
    // The sidecar last: a product whose sidecar is there is whole.
    if (Status s = picture_->Place(); !s.ok()) return NotWritten(s, "putting the picture under its name");
    // The picture already stands under its final name here, so a failure has to remove it by that
    // name; the sidecar step below removes both files in the same way.
    if (Status s = thumb_->Place(); !s.ok()) {
      std::remove((host_.Dir() + "/" + picture).c_str());
      return NotWritten(s, "putting the thumbnail under its name");
    }
    if (Status s = side.Place(); !s.ok()) {
      std::remove((host_.Dir() + "/" + picture).c_str());
      std::remove((host_.Dir() + "/" + thumbnail).c_str());
      return NotWritten(s, "putting the sidecar under its name");
    }
    picture_.reset();
    thumb_.reset();
    product_event event;
    event.satellite = id_.satellite;
    event.region = id_.region;
    event.channel = id_.channel;
    event.handler = state_.config.name;
    event.kind = "image";
    event.path = picture;
    event.thumbnail = thumbnail;
    event.sidecar = sidecar;
    event.time_ms = id_.time_ms;
    event.complete = complete;
    // True either when the caller knows the image was written before or when Place found this
    // handler's earlier picture of it.
    event.rewritten = again || replaced_;
    host_.Written(event, {picture, thumbnail, sidecar}, owner_);
    host_.Report(false, host_.Dir() + "/" + picture + ": " + std::to_string(width_) + " x " +
                            std::to_string(height_) + ", handler '" + state_.config.name + "' (" +
                            state_.config.output + ") of " + image_name_ +
                            (event.rewritten ? ", written again" : ""));
    // The loop comes after the picture has been placed and announced, so a failure from here on is
    // reported as a failure but does not take the picture back.
    if (!state_.animation) return Status();
    if (!GifBuilt()) {
      // Like a crop in a build without the geo library: the loop cannot be made here, the
      // pictures can; told once, each loop not made counted as skipped.
      host_.Skipped();
      if (!state_.told_gif) {
        state_.told_gif = true;
        host_.Report(true, "handler '" + state_.config.name +
                               "': animation not built in this build (it needs giflib, Debian "
                               "libgif-dev): pictures without their loop (told once)");
      }
      return Status();
    }
    return Animate();
  }

 private:
  Status ThumbRow() {
    const size_t f = static_cast<size_t>(thumb_factor_), channels = colour_ ? 3 : 1;
    for (size_t x = 0; x < static_cast<size_t>(thumb_width_); ++x) {
      // The last block across may be narrower than the factor, and dividing by the full block
      // would darken the edge. With width 601 and factor 3 there are 201 blocks, and the last
      // covers 601 - 600 = 1 column. Rows are treated alike through thumb_rows_, which is below
      // the factor only in the last block down.
      const uint64_t columns = std::min<uint64_t>(f, static_cast<uint64_t>(width_) - x * f);
      const uint64_t n = columns * static_cast<uint64_t>(thumb_rows_);
      for (size_t c = 0; c < channels; ++c) {
        // Adding n / 2 before dividing rounds to the nearest value instead of down.
        thumb_row_[x * channels + c] = static_cast<uint8_t>((thumb_sums_[x * channels + c] + n / 2) / n);
      }
    }
    // The sums and the row count must go back to zero together, or the next block would be
    // averaged over the wrong number of pixels.
    std::fill(thumb_sums_.begin(), thumb_sums_.end(), 0);
    thumb_rows_ = 0;
    if (Status s = thumb_->Row(thumb_row_.data()); !s.ok()) return NotWritten(s, "writing the thumbnail");
    return Status();
  }

  // Averages as ThumbRow does, but appends to frame_ instead of writing, since Animation::Add
  // takes the frame whole.
  void FrameRow() {
    const size_t f = static_cast<size_t>(frame_factor_);
    for (size_t x = 0; x < static_cast<size_t>(frame_width_); ++x) {
      const uint64_t columns = std::min<uint64_t>(f, static_cast<uint64_t>(width_) - x * f);
      const uint64_t n = columns * static_cast<uint64_t>(frame_rows_);
      for (size_t c = 0; c < 3; ++c) frame_.push_back(static_cast<uint8_t>((frame_sums_[3 * x + c] + n / 2) / n));
    }
    std::fill(frame_sums_.begin(), frame_sums_.end(), 0);
    frame_rows_ = 0;
  }

  // The loop with this picture as its newest frame, written whole under its name.
  Status Animate() {
    // Takes in the last, partly filled block of rows, so that frame_ holds frame_height_ full rows
    // before it is added.
    if (frame_rows_ > 0) FrameRow();
    const handler_config& h = state_.config;
    Result<std::string> gif = state_.animation->Add(frame_, frame_width_, frame_height_, colour_);
    if (!gif.ok()) return Status::Failed("handler '" + h.name + "': animation: " + gif.why());
    Result<std::string> relative = ExpandNameTemplate(h.animate.name_template, id_);
    if (!relative.ok()) return Status::Failed("handler '" + h.name + "': animation: " + relative.why());
    const std::string dir = host_.Dir(), handler = h.name;
    const auto earlier = [dir, handler](const std::string& stem, const std::string&) {
      const json side = ReadSidecar(dir + "/" + stem + ".json");
      // Any earlier loop of the handler matches, whatever image it ended with. The "animation"
      // mark keeps the handler's single pictures, whose sidecars name the same handler, from being
      // taken for it.
      return side.is_object() && SidecarText(side, "handler") == handler && side.value("animation", false);
    };
    bool replaced = false;
    // Names the handler alone, where a picture's owner also names its image: a loop is one product
    // that each new picture renews.
    const std::string owner = "animation:" + h.name;
    const std::string stem = host_.Place(relative.value(), {".gif", ".json"}, owner, earlier, &replaced);
    if (stem.empty()) return Status::Failed(relative.value() + ": no name for the animation");
    json about = {{"handler", h.name},
                  {"animation", true},
                  {"image", FileNameOf(stem) + ".gif"},
                  {"frames", state_.animation->frames()},
                  {"frame_width", frame_width_},
                  {"frame_height", frame_height_},
                  {"bytes", gif.value().size()},
                  {"max_bytes", h.animate.max_bytes},
                  {"newest", FileNameOf(stem_) + "." + ext_},
                  {"time", IsoTime(id_.time_ms)}};
    // Both files are written in full before either is placed, and the sidecar is placed last, as
    // for a picture.
    WholeFile file, side;
    const std::string text = about.dump(2) + "\n";
    if (Status s = WriteAll(file, dir + "/" + stem + ".gif", gif.value()); !s.ok()) {
      return Status::Failed(stem + ".gif: not written: " + s.why());
    }
    if (Status s = WriteAll(side, dir + "/" + stem + ".json", text); !s.ok()) {
      return Status::Failed(stem + ".json: not written: " + s.why());
    }
    if (Status s = file.Place(); !s.ok()) return Status::Failed(stem + ".gif: not written: " + s.why());
    if (Status s = side.Place(); !s.ok()) return Status::Failed(stem + ".json: not written: " + s.why());
    product_event event;
    event.satellite = id_.satellite;
    event.region = id_.region;
    event.channel = id_.channel;
    event.handler = h.name;
    event.kind = "animation";
    event.path = stem + ".gif";
    event.sidecar = stem + ".json";
    event.time_ms = id_.time_ms;
    event.rewritten = true;
    host_.Written(event, {event.path, event.sidecar}, owner);
    host_.Report(false, dir + "/" + event.path + ": loop of " + std::to_string(state_.animation->frames()) +
                            " frames, " + std::to_string(gif.value().size()) + " bytes, handler '" + h.name + "'");
    return Status();
  }

  // The stem, the cause, the step and the handler go into one message, because Handlers only
  // passes on the text it is given.
  Status NotWritten(const Status& s, const std::string& step) const {
    return Status::Failed(stem_ + ": not written: " + s.why() + " (" + step + ", handler '" +
                          state_.config.name + "')");
  }

  HandlerHost& host_;
  State& state_;
  product_identity id_;
  std::string owner_, image_name_;
  int width_, height_;
  bool colour_;
  std::string stem_, ext_;
  // Set by Place in Open and read in Finish.
  bool replaced_ = false;
  std::unique_ptr<Picture> picture_;
  std::string thumb_ext_;
  std::unique_ptr<Picture> thumb_;
  // thumb_rows_ counts the rows summed since the last block was written; it reaches thumb_factor_
  // only for the moment before ThumbRow clears it.
  int thumb_factor_ = 1, thumb_width_ = 0, thumb_rows_ = 0;
  std::vector<uint64_t> thumb_sums_;
  std::vector<uint8_t> thumb_row_;
  int frame_factor_ = 1, frame_width_ = 0, frame_height_ = 0, frame_rows_ = 0;
  std::vector<uint64_t> frame_sums_;
  // The whole reduced picture, three bytes a pixel, row after row; filled only when the handler
  // has an animation.
  std::vector<uint8_t> frame_;
};

// One handler's work on the image at hand: a picture streamed row by row, or for a false
// colour the image reduced to a plane that waits for its pair.
class Handlers::Output {
 public:
  // `image` is kept by reference and read until End, so Begin passes its own copy, current_, and
  // not its argument.
  Output(Handlers& handlers, State& state, const handler_image& image)
      : handlers_(handlers), state_(state), image_(image) {}

  // Fails, saying why; `declined` (no failure) when the bound of products a minute left
  // it out.
  Status Start(bool& declined) {
    declined = false;
    const handler_config& h = state_.config;
    const image_description& d = *image_.image;
    // Also bounds the lookup tables below, which have an entry for every possible count: at most
    // 65536.
    if (d.bits < 1 || d.bits > 16) return Status::Failed(std::to_string(d.bits) + " bits per sample: not a picture");
    window_ = {0, 0, d.width, d.height};
    if (h.has_crop || h.has_overlay) {
      Result<std::unique_ptr<GeoStage>> stage = StartGeoStage(
          GeoRequest(h, image_.id.satellite, image_.geometry, image_.area, h.downscale));
      if (!stage.ok()) {
        // Tells Begin that the stage itself could not be made, which counts as skipped and is told
        // once. The failure for a bad window below leaves it false and is reported each time.
        geo_failed_ = true;
        return Status::Failed(stage.why());
      }
      geo_ = std::move(stage.value());
      window_ = geo_->Window();
      // Row reads samples at the window's offsets without checking them, so a window reaching past
      // the image must be stopped here.
      if (window_.width <= 0 || window_.height <= 0 || window_.x < 0 || window_.y < 0 ||
          window_.x + window_.width > d.width || window_.y + window_.height > d.height) {
        return Status::Failed("handler '" + h.name + "': the crop's window is not inside the image");
      }
    }
    levels_ = 1 << d.bits;
    const channel_band band = ChannelBand(image_.id.channel);
    const enhancement e = ChooseEnhancement(image_.cal, image_.id.channel);
    const bool kelvin = e == enhancement::infrared || e == enhancement::water_vapour;
    plane_ = h.output == "false-colour";
    if (plane_) {
      visible_ = band == channel_band::visible;
      // The configured downscale is only the starting point: the factor grows until the plane fits
      // in kMaxPlanePixels, because planes stay in memory while they wait.
      factor_ = std::max(1, h.downscale);
      const auto pixels = [&](int f) {
        return static_cast<uint64_t>((window_.width + f - 1) / f) * static_cast<uint64_t>((window_.height + f - 1) / f);
      };
      while (pixels(factor_) > kMaxPlanePixels) ++factor_;
      if (visible_) {
        grey_ = ToneTable(AlbedoValues(image_.cal, levels_), h.curve, h.gamma, h.white);
      } else {
        const std::vector<double> k = CountValues(image_.cal, levels_);
        calibrated_ = kelvin && !k.empty();
        // Starts as all warm. An infrared image without kelvin values keeps it so, and Combine
        // then colours it plain white.
        grey_.assign(static_cast<size_t>(levels_), 255);
        for (size_t c = 0; calibrated_ && c < k.size(); ++c) {
          // Temperatures outside the range stay at its ends: 140 K gives 0 and 400 K gives 255. In
          // between, 200 K gives 50 * 255 / 200 = 63.75, rounded to 64.
          grey_[c] = static_cast<uint8_t>(std::lround(std::clamp((k[c] - kIndexLow) * 255 / kIndexSpan, 0.0, 255.0)));
        }
      }
    } else {
      factor_ = std::max(1, h.downscale);
      if (h.output == "grey") {
        grey_.resize(static_cast<size_t>(levels_));
        for (int v = 0; v < levels_; ++v) {
          // Stretches the counts evenly over 0 to 255, rounded to the nearest. With 10 bits there
          // are 1024 levels, and count 512 gives (130560 + 511) / 1023 = 128.
          grey_[static_cast<size_t>(v)] = static_cast<uint8_t>((v * 255 + (levels_ - 1) / 2) / std::max(1, levels_ - 1));
        }
      } else if (h.output == "curve") {
        grey_ = ToneTable(AlbedoValues(image_.cal, levels_), h.curve, h.gamma, h.white);
        // Off the disc a curve or a gradient paints black; plain grey leaves this unset and shows
        // the counts as they were sent.
        black_space_ = true;
      } else {
        std::string name;
        const std::vector<gradient_stop> stops = StopsOf(h, image_.id.channel, name);
        gradient_name_ = name;
        const interpolation how = h.interpolation == "hsv" ? interpolation::hsv : interpolation::rgb;
        // Empty when the image has no usable calibration for this. The table then falls back to an
        // even grey ramp and the sidecar gives the unit as "count".
        std::vector<double> values = kelvin ? CountValues(image_.cal, levels_) : AlbedoValues(image_.cal, levels_);
        colour_table_.resize(static_cast<size_t>(levels_));
        for (int c = 0; c < levels_; ++c) {
          if (values.empty()) {
            const auto l = static_cast<uint8_t>((c * 255 + (levels_ - 1) / 2) / std::max(1, levels_ - 1));
            colour_table_[static_cast<size_t>(c)] = {l, l, l};
          } else {
            colour_table_[static_cast<size_t>(c)] = GradientColourBy(stops, values[static_cast<size_t>(c)], how);
          }
        }
        value_unit_ = values.empty() ? "count" : kelvin ? "K" : "albedo";
        black_space_ = true;
      }
    }
    // Rounded up: a last block that is only partly filled still makes a pixel, averaged over what
    // it has.
    out_width_ = (window_.width + factor_ - 1) / factor_;
    out_height_ = (window_.height + factor_ - 1) / factor_;
    sums_.assign(static_cast<size_t>(out_width_), 0);
    // A plane is no product yet, so it returns before the host is asked for room; Combine asks
    // once for the finished false colour.
    if (plane_) {
      values_.reserve(static_cast<size_t>(out_width_) * static_cast<size_t>(out_height_));
      return Status();
    }
    if (!handlers_.host_.Room(image_.id.satellite + "/" + image_.id.region + "/" + image_.id.channel + " " +
                              d.name + " (handler '" + h.name + "')")) {
      declined = true;
      return Status();
    }
    // A geo stage makes even a grey picture three channels wide, also when it only crops; Emit
    // then writes each grey value three times.
    channels_ = !colour_table_.empty() || geo_ ? 3 : 1;
    row_.assign(static_cast<size_t>(out_width_) * static_cast<size_t>(channels_), 0);
    writer_ = std::make_unique<Writer>(handlers_.host_, state_, image_.id, "handler:" + h.name + ":" + d.name,
                                       d.name, out_width_, out_height_, channels_ == 3);
    return writer_->Open(handlers_.jpeg_quality_);
  }

  Status Row(int line, const uint16_t* samples) {
    // Lines above and below the crop are dropped here, so block rows are counted from the window's
    // first line and not the image's.
    if (line < window_.y || line >= window_.y + window_.height) return Status();
    const size_t f = static_cast<size_t>(factor_);
    const size_t x0 = static_cast<size_t>(window_.x);
    for (size_t x = 0; x < static_cast<size_t>(window_.width); ++x) sums_[x / f] += samples[x0 + x];
    if (++block_rows_ == factor_) return Emit();
    return Status();
  }

  Status End(const image_description& image) {
    // The window's height need not be a multiple of the factor; the rows left over make the last
    // output row.
    if (block_rows_ > 0) {
      if (Status s = Emit(); !s.ok()) return s;
    }
    const handler_config& h = state_.config;
    if (plane_) {
      // What is only settled once the image has ended (completeness, source files) comes from the
      // argument, not from the description given at the start.
      Plane p;
      p.image_name = image.name;
      p.id = image_.id;
      p.sources = image.paths;
      p.visible = visible_;
      p.calibrated = calibrated_;
      p.complete = image.complete;
      p.width = out_width_;
      p.height = out_height_;
      p.factor = factor_;
      p.full_width = image.width;
      p.full_height = image.height;
      p.window = window_;
      p.geometry = image_.geometry;
      p.calibration_name = image_.cal.name;
      p.values = std::move(values_);
      // May make the false colour at once if the partner is waiting. Pair reports its own
      // failures, so this image's output ends well either way.
      handlers_.Pair(state_, std::move(p));
      return Status();
    }
    json about = {{"full_width", image.width},
                  {"full_height", image.height},
                  {"bits", image.bits},
                  {"downscale", factor_},
                  {"window", {{"x", window_.x}, {"y", window_.y}, {"width", window_.width}, {"height", window_.height}}},
                  {"navigation", GeometryJson(image_.geometry)},
                  {"missing_segments", image.missing},
                  {"segments_received", image.paths.size()},
                  {"segments_expected", image.expected},
                  {"source_files", SourceList(image.paths)}};
    if (!image_.cal.name.empty() || !image_.cal.unit.empty()) {
      about["calibration"] = {{"name", image_.cal.name}, {"unit", image_.cal.unit}};
    }
    if (h.output == "gradient") {
      about["gradient"] = gradient_name_;
      about["interpolation"] = h.interpolation;
      about["gradient_unit"] = value_unit_;
    } else if (h.output == "curve") {
      about["curve"] = h.curve.empty() ? json{{"gamma", h.gamma}, {"white", h.white}} : json("points");
    }
    if (h.has_crop) about["crop"] = {{"lon", {h.crop.lon_min, h.crop.lon_max}}, {"lat", {h.crop.lat_min, h.crop.lat_max}}};
    if (h.has_overlay) about["overlay"] = {{"coastlines", h.overlay.coastlines}, {"borders", h.overlay.borders}, {"grid", h.overlay.grid_degrees}};
    // `again` is true when this image has been written before, as it is when late segments come
    // in.
    return writer_->Finish(std::move(about), image.complete, image.writes > 0);
  }

  bool geo_failed() const { return geo_failed_; }
  bool declined_ = false;

 private:
  Status Emit() {
    const uint64_t max = static_cast<uint64_t>(levels_ - 1);
    const size_t f = static_cast<size_t>(factor_);
    const double centre_line =
        window_.y + static_cast<double>(out_line_) * factor_ + (block_rows_ - 1) / 2.0;
    // Wide enough that no column falls outside when there is no navigation to narrow them.
    double low = -1e300, high = 1e300;
    if (image_.nav.usable()) std::tie(low, high) = EarthColumns(image_.nav, centre_line);
    for (size_t x = 0; x < static_cast<size_t>(out_width_); ++x) {
      const size_t columns = std::min(f, static_cast<size_t>(window_.width) - x * f);
      // The mean count over the pixels really summed, which are fewer in the last column and last
      // row. It is held to the highest level because it indexes the tables: a sample with more
      // bits than declared would otherwise read past their end.
      const size_t count = static_cast<size_t>(std::min(sums_[x] / (columns * static_cast<uint64_t>(block_rows_)), max));
      const double centre = window_.x + static_cast<double>(x * f) + (columns - 1) / 2.0;
      const bool space = Space(image_.nav, low, high, centre);
      if (plane_) {
        // Space is black in the visible (GOES-R fills it with its brightest count) and
        // warm in the infrared: the visible shows through, black.
        values_.push_back(space ? (visible_ ? 0 : 255) : grey_[count]);
      } else if (!colour_table_.empty()) {
        static constexpr std::array<uint8_t, 3> kBlack = {0, 0, 0};
        const std::array<uint8_t, 3>& c = space ? kBlack : colour_table_[count];
        std::copy(c.begin(), c.end(), &row_[3 * x]);
      } else {
        const uint8_t g = space && black_space_ ? 0 : grey_[count];
        if (channels_ == 3) {
          std::fill_n(&row_[3 * x], 3, g);
        } else {
          row_[x] = g;
        }
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    block_rows_ = 0;
    // Moves on for planes too, since centre_line is worked out from it.
    const int line = out_line_++;
    if (plane_) return Status();
    // The overlay goes on after the row is coloured and before it is written, so it also shows in
    // the thumbnail and in the animation's frame.
    if (geo_) geo_->DrawRow(line, row_.data(), out_width_, channels_);
    return writer_->Row(row_.data());
  }

  Handlers& handlers_;
  State& state_;
  // Refers to Handlers::current_, so outputs must be cleared before that is given another image.
  const handler_image& image_;
  std::unique_ptr<GeoStage> geo_;
  bool geo_failed_ = false;
  pixel_window window_;
  // factor_ is the downscale really used, which for a plane can be more than the configured one.
  int levels_ = 256, factor_ = 1, out_width_ = 0, out_height_ = 0, channels_ = 1;
  bool plane_ = false, visible_ = false, calibrated_ = false, black_space_ = false;
  std::vector<uint8_t> grey_;                          // count -> grey (or kelvin index)
  std::vector<std::array<uint8_t, 3>> colour_table_;   // count -> colour
  std::string gradient_name_, value_unit_;
  std::vector<uint64_t> sums_;
  int block_rows_ = 0, out_line_ = 0;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> values_;  // a false colour's plane
  std::unique_ptr<Writer> writer_;
};

Handlers::Handlers(const std::vector<handler_config>& configs, HandlerHost& host, int jpeg_quality)
    : host_(host), jpeg_quality_(jpeg_quality) {
  // Each handler has its own State, so two handlers of the same kind never share planes or
  // animation frames.
  for (const handler_config& c : configs) {
    auto state = std::make_unique<State>();
    state->config = c;
    if (c.animate.frames > 0) state->animation = std::make_unique<Animation>(c.animate);
    states_.push_back(std::move(state));
  }
}

Handlers::~Handlers() = default;

bool Handlers::Any() const { return !states_.empty(); }

bool Handlers::Begin(const handler_image& image) {
  // Drops what an image that was never ended left behind, before current_, which those outputs
  // refer to, is overwritten.
  outputs_.clear();
  line_ = 0;
  current_ = image;
  current_.image = image.image;
  bool taken = false;
  for (const std::unique_ptr<State>& state : states_) {
    const handler_config& h = state->config;
    const product_identity& id = image.id;
    // The four conditions must all hold, and an empty list passes. Product ids are searched
    // directly, as they are not strings like the rest.
    if (!In(h.satellites, id.satellite) || !In(h.regions, id.region) || !In(h.channels, id.channel) ||
        (!h.product_ids.empty() &&
         std::find(h.product_ids.begin(), h.product_ids.end(), id.product_id) == h.product_ids.end())) {
      continue;
    }
    // Set before the output is started: the image counts as taken even if the handler then fails
    // or is declined.
    taken = true;
    auto output = std::make_unique<Output>(*this, *state, current_);
    bool declined = false;
    const Status started = output->Start(declined);
    if (!started.ok()) {
      // A stage that cannot be made would most likely fail for each image of the handler, so it is
      // told once and counted; other failures concern this image and are told with its name.
      if (output->geo_failed()) {
        host_.Skipped();
        if (!state->told_geo) {
          state->told_geo = true;
          host_.Report(true, started.why() + " (told once for this handler; each image it takes counts as skipped)");
        }
      } else {
        host_.Report(true, image.image->name + ": " + started.why());
        host_.Failed();
      }
      continue;
    }
    if (declined) continue;
    outputs_.push_back(std::move(output));
  }
  return taken;
}

// Lines are numbered by counting calls, so the caller must hand over each line of the image in
// order, including those outside a crop.
void Handlers::Row(const uint16_t* samples) {
  const int line = line_++;
  for (std::unique_ptr<Output>& output : outputs_) {
    if (!output) continue;
    if (Status s = output->Row(line, samples); !s.ok()) {
      host_.Report(true, s.why());
      host_.Failed();
      // Only the failing handler's output is dropped, leaving an empty place that later rows and
      // End pass over; the others go on.
      output.reset();
    }
  }
}

void Handlers::End(const image_description& image) {
  for (std::unique_ptr<Output>& output : outputs_) {
    if (!output) continue;
    // A failure is reported and the loop goes on, so one handler's full disk or bad name does not
    // cost the others their pictures.
    if (Status s = output->End(image); !s.ok()) {
      host_.Report(true, s.why());
      host_.Failed();
    }
  }
  outputs_.clear();
}

// The outputs go without Finish, so no sidecar is written and no event sent for this image. Planes
// of earlier images stay waiting in their State.
void Handlers::Abort() { outputs_.clear(); }

void Handlers::Pair(State& state, Plane&& p) {
  // A picture written again (late segments) takes the place of its earlier writing.
  for (size_t i = 0; i < state.pending.size(); ++i) {
    if (state.pending[i].image_name == p.image_name) {
      state.pending.erase(state.pending.begin() + static_cast<long>(i));
      break;
    }
  }
  for (size_t i = 0; i < state.pending.size(); ++i) {
    const Plane& q = state.pending[i];
    // A partner is of the other kind, from the same satellite and region, and within kPairSlackMs
    // in time, either way. The first match is taken, which is the one that has waited longest.
    if (q.visible != p.visible && q.id.satellite == p.id.satellite && q.id.region == p.id.region &&
        std::llabs(q.id.time_ms - p.id.time_ms) <= kPairSlackMs) {
      // Moved out before the erase, because q refers into the queue and is no longer valid
      // afterwards.
      Plane other = std::move(state.pending[i]);
      state.pending.erase(state.pending.begin() + static_cast<long>(i));
      constexpr size_t kPairedRemembered = 16;
      for (const std::string* name : {&p.image_name, &other.image_name}) {
        // Remembered before Combine runs, so a pair that fails or is declined counts as made too.
        // Two names go in per pair, so the last eight pairs are known.
        state.paired.push_back(*name);
        if (state.paired.size() > kPairedRemembered) state.paired.pop_front();
      }
      if (Status s = p.visible ? Combine(state, p, other) : Combine(state, other, p); !s.ok()) {
        host_.Report(true, s.why());
        host_.Failed();
      }
      return;
    }
  }
  // Looked at only after the search for a partner: a rewritten image can still pair with a plane
  // that is waiting, and only without one is it dropped instead of queued.
  if (std::find(state.paired.begin(), state.paired.end(), p.image_name) != state.paired.end()) {
    host_.Report(false, "handler '" + state.config.name + "': " + p.image_name +
                            " written again after its false colour was made: that one stays");
    return;
  }
  state.pending.push_back(std::move(p));
  // The front goes first, so the image that came earliest gives way to the newest. With
  // max_pending 0 the plane just added is let go at once.
  while (state.pending.size() > static_cast<size_t>(state.config.max_pending)) {
    LetGo(state, 0, "more than max_pending (" + std::to_string(state.config.max_pending) + ") images waiting");
  }
}

void Handlers::LetGo(State& state, size_t index, const std::string& why) {
  const Plane& p = state.pending[index];
  // The message is built while the plane still exists; p refers into the queue and must not be
  // used after the erase at the end.
  host_.Report(true, "handler '" + state.config.name + "': " + p.image_name + " (" + p.id.channel + " at " +
                         IsoTime(p.id.time_ms) + ") left out: no " + (p.visible ? "infrared" : "visible") +
                         " image of the same time came (" + why + ")");
  host_.LeftOut();
  state.pending.erase(state.pending.begin() + static_cast<long>(index));
}

void Handlers::Expire(int64_t stream_ms) {
  for (const std::unique_ptr<State>& state : states_) {
    const int64_t bound = static_cast<int64_t>(state->config.pair_seconds * 1000);
    for (size_t i = 0; i < state->pending.size();) {
      // Age is measured in the stream's time against the image's own time, not from when it
      // arrived. With pair_seconds 600 an image is kept at exactly 600000 ms and let go at 600001.
      // The index stays put after a removal, as the next plane has moved into its place.
      if (stream_ms - state->pending[i].id.time_ms > bound) {
        LetGo(*state, i, "waited " + std::to_string(static_cast<int64_t>(state->config.pair_seconds)) + " s, pair_seconds");
      } else {
        ++i;
      }
    }
  }
}

void Handlers::Finish() {
  // To be called after the last image: the destructor lets waiting planes go without reporting or
  // counting them.
  for (const std::unique_ptr<State>& state : states_) {
    while (!state->pending.empty()) LetGo(*state, 0, "the input ended");
  }
}

Status Handlers::Combine(State& state, const Plane& vis, const Plane& ir) {
  const handler_config& h = state.config;
  // The smaller size on each side, so the finer plane is averaged down and neither is enlarged.
  // Pixels are matched by proportion alone, which needs both planes to show the same area.
  const int width = std::min(vis.width, ir.width), height = std::min(vis.height, ir.height);
  std::string gradient_name;
  const std::vector<gradient_stop> stops = StopsOf(h, ir.id.channel, gradient_name);
  const interpolation how = h.interpolation == "hsv" ? interpolation::hsv : interpolation::rgb;
  // One colour per stored index, worked out once instead of per pixel. Uncalibrated infrared gets
  // white throughout, which leaves the visible brightness unchanged in the product below.
  std::array<std::array<uint8_t, 3>, 256> palette;
  for (int k = 0; k < 256; ++k) {
    palette[static_cast<size_t>(k)] = ir.calibrated ? GradientColourBy(stops, IndexKelvin(k), how)
                                                    : std::array<uint8_t, 3>{255, 255, 255};
  }
  // The picture carries the infrared image's time and region, the visible image's name, and both
  // channels joined by a hyphen.
  product_identity id = ir.id;
  id.channel = vis.id.channel + "-" + ir.id.channel;
  id.name = vis.id.name;
  const std::string image_name = vis.image_name + "+" + ir.image_name;
  // Declined is not a failure, but both planes have left the queue by now, so this false colour is
  // not tried again.
  if (!host_.Room(id.satellite + "/" + id.region + "/" + id.channel + " (handler '" + h.name + "')")) return Status();
  std::unique_ptr<GeoStage> geo;
  // The planes were already cropped in Output::Start, so the window is not read here and the stage
  // only draws. Its geometry is the infrared image's, so the downscale counts infrared pixels:
  // factor 2 with a plane 2000 wide and an output 1000 wide gives 2 * 2000 / 1000 = 4.
  if (h.has_crop || h.has_overlay) {
    // A false colour's stage starts once both images are in: no header records.
    Result<std::unique_ptr<GeoStage>> stage = StartGeoStage(
        GeoRequest(h, ir.id.satellite, ir.geometry, nullptr,
                   std::max(1, ir.factor * ir.width / std::max(1, width))));
    if (!stage.ok()) return Status::Failed(stage.why());
    geo = std::move(stage.value());
  }
  Writer writer(host_, state, id, "handler:" + h.name + ":" + image_name, image_name, width, height, true);
  if (Status s = writer.Open(jpeg_quality_); !s.ok()) return s;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  // The average of plane `p`'s pixels that output pixel (x, y) covers.
  const auto sample = [](const Plane& p, int x, int y, int w, int hgt) {
    // The plane's share for this pixel: with 1000 columns for an output of 500, pixel 3 covers
    // columns 6 and 7. At least one column is taken even where the division gives none.
    const int x0 = x * p.width / w, x1 = std::max(x0 + 1, (x + 1) * p.width / w);
    const int y0 = y * p.height / hgt, y1 = std::max(y0 + 1, (y + 1) * p.height / hgt);
    uint32_t sum = 0, n = 0;
    for (int yy = y0; yy < y1 && yy < p.height; ++yy) {
      for (int xx = x0; xx < x1 && xx < p.width; ++xx) {
        sum += p.values[static_cast<size_t>(yy) * static_cast<size_t>(p.width) + static_cast<size_t>(xx)];
        ++n;
      }
    }
    return n ? static_cast<uint8_t>((sum + n / 2) / n) : uint8_t{0};
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = sample(vis, x, y, width, height);
      const std::array<uint8_t, 3>& c = palette[sample(ir, x, y, width, height)];
      // Brightness scales the colour, with 127 added to round: v 128 and colour 200 give (25600 +
      // 127) / 255 = 100. White leaves v as it is, and black stays black whatever the infrared
      // says.
      for (size_t k = 0; k < 3; ++k) row[3 * static_cast<size_t>(x) + k] = static_cast<uint8_t>((v * c[k] + 127) / 255);
    }
    if (geo) geo->DrawRow(y, row.data(), width, 3);
    if (Status s = writer.Row(row.data()); !s.ok()) return s;
  }
  const auto input = [](const Plane& p, const char* role) {
    return json{{"role", role},
                {"image_name", p.image_name},
                {"channel", p.id.channel},
                {"time", IsoTime(p.id.time_ms)},
                {"calibration", p.calibration_name},
                {"full_width", p.full_width},
                {"full_height", p.full_height},
                {"reduced_by", p.factor},
                {"complete", p.complete},
                {"source_files", SourceList(p.sources)}};
  };
  // The two inputs become a JSON array and not an object, since the library reads a braced list as
  // an object only when its elements are pairs that start with a string.
  json about = {{"inputs", {input(vis, "visible"), input(ir, "infrared")}},
                {"combination", "sandwich: the visible brightness (tone curve) times the infrared colour (gradient)"},
                {"gradient", gradient_name},
                {"interpolation", h.interpolation},
                {"infrared_calibrated", ir.calibrated},
                {"navigation", GeometryJson(ir.geometry)}};
  // Complete only if both images were. With `again` false, the event is marked as rewritten only
  // if Place found an earlier picture of this same pair.
  return writer.Finish(std::move(about), vis.complete && ir.complete, false);
}

}  // namespace lrit::products
