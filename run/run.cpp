#include "run/run.h"

#include <cinttypes>
#include <chrono>
#include <cstdio>

#include "channel/channel.h"
#include "common/cli.h"
#include "common/damage.h"
#include "common/names.h"
#include "common/output_directory.h"
#include "files/files.h"
#include "http/station.h"
#include "run/parts.h"

namespace lrit {

namespace {

// --stats rewrites its file this often during a run; --http gets the figures this often.
constexpr double kStatsInterval = 5.0;
constexpr double kPublishInterval = 1.0;

// How many file events wait for a slow consumer before the next are lost (and counted):
// the lines, the tally and the station are cheap, images may take seconds each.
constexpr size_t kReportQueue = 1 << 16;
constexpr size_t kImageQueue = 4096;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// File output's events as lines: one per failed file (file output gives up on a file at
// its first failure), per notice, per damaged file, and per file left unfinished (when the
// input ended, or taken over by the channel's next file). Named as on disk: the received
// text may hold control characters.
class FileLines : public FileConsumer {
 public:
  FileLines(std::string program, run_message message, std::string end_of_input)
      : program_(std::move(program)),
        message_(std::move(message)),
        end_of_input_(std::move(end_of_input)) {}

  void OnFileEvent(const file_event& e) override {
    const std::string file =
        program_ + ": VC " + std::to_string(e.vc) + ": file '" + SafeFileName(e.name) + "'";
    switch (e.kind) {
      case file_event_kind::failed:
      case file_event_kind::notice:
        message_(file + ": " + e.what);
        break;
      case file_event_kind::damaged:
        message_(file + ": damaged (" + DamageText(e.damage) + ")");
        break;
      case file_event_kind::unfinished:
        // It keeps what arrived, under its name: callers look for it there. What damaged
        // it is told here, as it has no damaged line of its own.
        message_(file + " left unfinished (" +
                 (e.at_end ? end_of_input_
                           : std::string("the channel's next file began before its last "
                                         "segment came")) +
                 ")" + (e.damage != 0 ? " and damaged (" + DamageText(e.damage) + ")" : ""));
        break;
      case file_event_kind::done:
        break;
    }
  }

 private:
  const std::string program_;
  const run_message message_;
  const std::string end_of_input_;
};

}  // namespace

RunAssembly::RunAssembly(run_settings settings) : settings_(std::move(settings)) {
  if (!settings_.message) {
    settings_.message = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }
  lines_ = std::make_unique<FileLines>(settings_.program, settings_.message, settings_.end_of_input);
  output_ = std::make_unique<FileOutput>(settings_.output);
  output_->AddConsumer(*lines_, "the file report", kReportQueue);
  output_->AddConsumer(tally_, "the summary", kReportQueue);
}

RunAssembly::~RunAssembly() {
  // File output ends first: it closes what is still open and delivers the last events to
  // the consumers, which are still there.
  output_.reset();
  products_.reset();
  images_.reset();
  station_.reset();
}

void RunAssembly::Message(const std::string& line) const {
  settings_.message(settings_.program + ": " + line);
}

void RunAssembly::AddConsumer(FileConsumer& consumer, std::string name, size_t queue_limit) {
  output_->AddConsumer(consumer, std::move(name), queue_limit);
}

Status RunAssembly::Start(std::function<input_figures()> input) {
  input_ = std::move(input);
  const run_message message = [this](const std::string& line) { Message(line); };
  // Folders first, so that whatever serves or fills them finds them.
  if (const std::string& dir = settings_.output.directory; !dir.empty()) {
    if (const Status made = CreateOutputDirectory(dir); !made.ok())
      return Status::Failed("cannot create output directory '" + dir + "': " + made.why());
  }
  if (!settings_.images_dir.empty()) {
    Result<std::unique_ptr<ImageOutput>> started = StartImages(settings_.images_dir, message);
    if (!started.ok()) return Status::Failed(started.why());
    images_ = std::move(started.value());
  }
  if (!settings_.products_dir.empty()) {
    Result<std::unique_ptr<ProductsConsumer>> started =
        StartProducts(settings_.product_config, settings_.products_dir, settings_.recorded, message);
    if (!started.ok()) return Status::Failed(started.why());
    products_ = std::move(started.value());
  }
  if (!settings_.http.empty()) {
    station_options http;
    http.address = settings_.http;
    // What /products/ serves: the products, else the images.
    http.served_dir = !settings_.products_dir.empty() ? settings_.products_dir : settings_.images_dir;
    http.thresholds = settings_.link;
    http.message = message;
    Result<std::unique_ptr<Station>> started = StartStation(http);
    if (!started.ok()) return Status::Failed(started.why());
    station_ = std::move(started.value());
  }
  // Written once before the first frame, so that a path that cannot be written stops the
  // run before any output is made.
  if (!settings_.stats_file.empty()) {
    if (const Status written = WriteStatsFile(settings_.stats_file, Figures(), false);
        !written.ok())
      return Status::Failed("--stats: " + written.why());
  }
  // Consumers from here on: nothing above can fail after one of them took an event.
  if (station_) {
    output_->AddConsumer(*station_, "--http", kReportQueue);
    if (products_) products_->AddProductConsumer(*station_);
  }
  if (images_) output_->AddConsumer(*images_, "--images", kImageQueue);
  if (products_) output_->AddConsumer(*products_, "--products", kImageQueue);
  if (station_) {
    Message("dashboard on " + station_->Url());
    station_->Publish(Counters());
  }
  const double now = Now();
  next_stats_ = now + kStatsInterval;
  next_publish_ = now + kPublishInterval;
  return Status();
}

input_figures RunAssembly::Counters() const {
  input_figures f = input_ ? input_() : input_figures{};
  if (products_) f.products = products_->Figures();
  return f;
}

input_figures RunAssembly::Figures() const {
  input_figures f = Counters();
  TakeFileLists(f, tally_);
  return f;
}

Status RunAssembly::WriteStats(bool finished) {
  Status written = WriteStatsFile(settings_.stats_file, Figures(), finished);
  // The first failure of the run is told, later ones are not, so that a long run does not
  // repeat it every few seconds.
  if (!written.ok() && !stats_failure_told_) {
    Message("--stats: " + written.why());
    stats_failure_told_ = true;
  }
  return written;
}

void RunAssembly::Tick() {
  if (settings_.stats_file.empty() && !station_) return;
  const double now = Now();
  if (!settings_.stats_file.empty() && now >= next_stats_) {
    next_stats_ = now + kStatsInterval;
    (void)WriteStats(false);  // told once; the final figures decide the exit status
  }
  if (station_ && now >= next_publish_) {
    next_publish_ = now + kPublishInterval;
    station_->Publish(Counters());
  }
}

void RunAssembly::Publish() {
  if (station_) station_->Publish(Counters());
}

int RunAssembly::End(source_end source, const std::function<void()>& after_summary) {
  // Files still in progress are closed as capture's shutdown closes them, and every event
  // is delivered.
  Close_All_Files();
  output_->Flush();
  // The images still missing segments, now that no more can come.
  const bool images_written = !images_ || images_->Finish();
  const bool products_written = !products_ || products_->Finish();
  Publish();

  if (settings_.print_summary) PrintSummary(stderr, settings_.program.c_str(), Figures());
  if (after_summary) after_summary();
  bool failed = source == source_end::failed;
  if (!settings_.stats_file.empty() && !WriteStats(true).ok()) failed = true;
  if (const uint64_t errors = tally_.Errors(); errors > 0) {
    std::fprintf(stderr, "%s: %" PRIu64 " file error%s: some files were not written in full\n",
                 settings_.program.c_str(), errors, errors == 1 ? "" : "s");
    failed = true;
  }
  for (const auto& loss : output_->Losses()) {
    std::fprintf(stderr, "%s: %" PRIu64 " file events not delivered to %s: it could not keep up\n",
                 settings_.program.c_str(), loss.events, loss.consumer.c_str());
    failed = true;
  }
  if (!images_written || !products_written) failed = true;
  if (source == source_end::unusable) return USAGE_ERROR_STATUS;
  if (failed) return 1;
  // Damaged and unfinished files were written, lost ones could not be: a script tells
  // them from clean runs and from errors.
  if (tally_.DamagedTotal() > 0 || tally_.UnfinishedTotal() > 0 || TotalStats().files_lost > 0)
    return settings_.damaged_status;
  return 0;
}

}  // namespace lrit
