// JPEG line reader over libjpeg(-turbo). libjpeg reports fatal errors through a
// callback that must not return: it jumps back to the setjmp of the call that failed,
// and the calls with a setjmp hold no C++ objects with destructors. Its warnings (the
// data ends early, corrupt data) are damage too: libjpeg would go on with made-up
// samples (flat grey to the end for a stream cut short), so the first warning ends the
// reading where it came and is told like a file that ends inside a line.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/temporary.h"
#include "image/jpeg.h"

namespace lrit {

const bool JPEG_SUPPORT = true;

namespace {

struct jpeg_failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool warned;  // a warning came; `message` holds the first
};

void ErrorExit(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
  cinfo->err->format_message(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

// Level -1 is a warning; the others are trace messages, which are not wanted.
void KeepFirstWarning(j_common_ptr cinfo, int level) {
  auto* failure = reinterpret_cast<jpeg_failure*>(cinfo->err);
  if (level >= 0 || failure->warned) return;
  cinfo->err->format_message(cinfo, failure->message);
  failure->warned = true;
}

class CJpegReader : public LineReader {
 public:
  CJpegReader(FILE* f, int columns) : f_(f), columns_(columns) {
    info_.err = jpeg_std_error(&failure_.manager);
    failure_.manager.error_exit = ErrorExit;
    failure_.manager.emit_message = KeepFirstWarning;
    failure_.message[0] = '\0';
    failure_.warned = false;
  }
  ~CJpegReader() override {
    if (created_) jpeg_destroy_decompress(&info_);
    std::fclose(f_);
  }

  // Reads the stream's header and starts decompression to grey samples.
  Status Start(int lines) {
    if (setjmp(failure_.jump) != 0) return Status::Failed(std::string("JPEG: ") + failure_.message);
    jpeg_create_decompress(&info_);
    created_ = true;
    jpeg_stdio_src(&info_, f_);
    jpeg_read_header(&info_, TRUE);
    info_.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info_);
    if (failure_.warned) return Status::Failed(std::string("JPEG: ") + failure_.message);
    if (static_cast<int>(info_.output_width) != columns_ ||
        static_cast<int>(info_.output_height) != lines) {
      return Status::Failed("JPEG of " + std::to_string(info_.output_width) + " x " +
                            std::to_string(info_.output_height) + " samples in an image of " +
                            std::to_string(columns_) + " x " + std::to_string(lines));
    }
    row_.resize(static_cast<size_t>(columns_));
    return Status();
  }

  Status ReadLine(uint16_t* samples) override {
    if (failed_ || !Next()) {
      failed_ = true;
      return Status::Failed(std::string("JPEG: ") + failure_.message);
    }
    for (int i = 0; i < columns_; ++i) samples[i] = row_[static_cast<size_t>(i)];
    return Status();
  }

 private:
  bool Next() {
    if (setjmp(failure_.jump) != 0) return false;
    JSAMPROW rows[1] = {row_.data()};
    if (jpeg_read_scanlines(&info_, rows, 1) != 1) {
      std::snprintf(failure_.message, sizeof failure_.message, "the stream ends early");
      return false;
    }
    // The line read with the warning may already hold made-up samples.
    return !failure_.warned;
  }

  FILE* f_;
  int columns_;
  jpeg_decompress_struct info_{};
  jpeg_failure failure_{};
  bool created_ = false;
  bool failed_ = false;
  std::vector<JSAMPLE> row_;
};

}  // namespace

Result<std::unique_ptr<LineReader>> OpenJpegReader(FILE* f, const image_file& file) {
  auto reader = std::make_unique<CJpegReader>(f, file.columns);
  if (Status started = reader->Start(file.lines); !started.ok()) return started;
  return std::unique_ptr<LineReader>(std::move(reader));
}

// The writer's state: libjpeg's compressor and error manager, and the file under its
// temporary name. The calls with a setjmp hold no C++ objects with destructors.
struct JpegWriter::state {
  jpeg_compress_struct info{};
  jpeg_failure failure{};
  WholeFile file;
  bool created = false;
};

JpegWriter::JpegWriter() = default;

JpegWriter::~JpegWriter() {
  if (state_ && state_->created) jpeg_destroy_compress(&state_->info);
}

Status JpegWriter::Open(const std::string& path, uint32_t width, uint32_t height, bool colour,
                        int quality) {
  state_ = std::make_unique<state>();
  if (const Status may = MayTake(path); !may.ok()) {
    return Status::Failed("cannot rename into place: " + may.why());
  }
  if (const Status created = state_->file.Create(path); !created.ok()) return created;
  state* s = state_.get();
  s->info.err = jpeg_std_error(&s->failure.manager);
  s->failure.manager.error_exit = ErrorExit;
  s->failure.message[0] = '\0';
  if (setjmp(s->failure.jump) != 0) return Status::Failed(std::string("JPEG: ") + s->failure.message);
  jpeg_create_compress(&s->info);
  s->created = true;
  jpeg_stdio_dest(&s->info, s->file.stream());
  s->info.image_width = width;
  s->info.image_height = height;
  s->info.input_components = colour ? 3 : 1;
  s->info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&s->info);
  jpeg_set_quality(&s->info, quality, TRUE);
  jpeg_start_compress(&s->info, TRUE);
  return Status();
}

Status JpegWriter::Row(const uint8_t* row) {
  state* s = state_.get();
  if (setjmp(s->failure.jump) != 0) return Status::Failed(std::string("JPEG: ") + s->failure.message);
  JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};  // libjpeg only reads it
  jpeg_write_scanlines(&s->info, rows, 1);
  return Status();
}

Status JpegWriter::Close(bool place) {
  state* s = state_.get();
  if (setjmp(s->failure.jump) != 0) return Status::Failed(std::string("JPEG: ") + s->failure.message);
  jpeg_finish_compress(&s->info);
  jpeg_destroy_compress(&s->info);
  s->created = false;
  return place ? s->file.Finish(false) : s->file.Close(false);
}

Status JpegWriter::Place() { return state_ ? state_->file.Place() : Status::Failed("not closed"); }

}  // namespace lrit
