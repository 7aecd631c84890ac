// lrit-decode: rebuilds the LRIT files of downlink frames from recordings or live streams.
//
// Every frame goes through Process_Frame, the same per-frame step that live capture runs,
// and the files still in progress at the end are closed by Close_All_Files, as capture's
// shutdown closes them. What differs from capture is only where frames come from and
// that problems are reported.

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "decode/file_reader.h"
#include "decode/images.h"
#include "decode/options.h"
#include "decode/program.h"
#include "decode/products.h"
#include "decode/progress.h"
#include "decode/report.h"
#include "decode/stop.h"
#include "decode/subscribe_reader.h"
#include "decode/udp_reader.h"
#include "channel/channel.h"
#include "common/output_directory.h"
#include "demux/frame.h"
#include "files/file_output.h"
#include "files/files.h"
#include "http/station.h"
#include "report/file_tally.h"
#include "report/stats_json.h"
#include "report/summary.h"

namespace lrit {
namespace {

// --stats rewrites its file this often during a run.
constexpr double kStatsInterval = 5.0;

// --http publishes the counters this often while frames come.
constexpr double kHttpInterval = 1.0;

// How many file events wait for a slow consumer before the next are lost (and counted):
// the lines and the tally are cheap, images may take seconds each.
constexpr size_t kReportQueue = 1 << 16;
constexpr size_t kImageQueue = 4096;

// The exit status when nothing was decoded: a usage error, or an output, input or --stats
// file that cannot be used.
constexpr int kNothingDecoded = 2;

int Run(const decode_options& options) {
  // The consumers outlive file output, which delivers their last events as it ends.
  std::unique_ptr<ImageOutput> images;
  std::unique_ptr<Station> station;
  std::unique_ptr<ProductsConsumer> products;
  FileLines lines;
  FileTally tally;
  // One decompressing thread per core unless told otherwise: the bytes written are the
  // same for any count. The output folder is made below, once the inputs are known good.
  const unsigned cores = std::thread::hardware_concurrency();
  FileOutput output({options.output_dir != nullptr ? options.output_dir : "",
                     options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, cores)),
                     true, SyncWanted(options), options.keys});
  output.AddConsumer(lines, "the file report", kReportQueue);
  output.AddConsumer(tally, "the summary", kReportQueue);

  // Every input is opened and checked before the first frame is decoded, and before any
  // folder is made, so that a mistyped name or a recording of another format leaves
  // nothing behind.
  std::vector<uint8_t> buffer(FileRecordingReader::READ_BUFFER_SIZE);
  std::vector<std::unique_ptr<RecordingReader>> readers;
  const UdpInput* udp = nullptr;
  const bool live = options.subscribe != nullptr || options.udp != nullptr;
  if (options.subscribe != nullptr) {
    readers.push_back(MakeSubscribeReader(options.subscribe));
  } else if (options.udp != nullptr) {
    std::unique_ptr<UdpInput> reader = MakeUdpReader(options.udp);
    udp = reader.get();
    readers.push_back(std::move(reader));
  } else {
    for (const char* path : options.recordings)
      readers.push_back(
          std::make_unique<FileRecordingReader>(path, options.format, buffer, output));
  }
  uint64_t total_bytes = 0;
  for (auto& reader : readers)
    if (!reader->Open(total_bytes)) return kNothingDecoded;

  if (options.output_dir != nullptr) {
    if (const Status made = CreateOutputDirectory(options.output_dir); !made.ok()) {
      std::fprintf(stderr, "%s: cannot create output directory '%s': %s\n", PROGRAM_NAME,
                   options.output_dir, made.why().c_str());
      return kNothingDecoded;
    }
  }
  if (options.images_dir != nullptr && !(images = StartImages(options.images_dir)))
    return kNothingDecoded;
  if (images) output.AddConsumer(*images, "--images", kImageQueue);
  // Which indexes the key file gave (never the keys), to compare with the indexes that
  // encrypted files are told to have no key for.
  if (!options.keys.empty())
    std::fprintf(stderr, "%s: --keys: %s\n", PROGRAM_NAME, DescribeKeys(options.keys).c_str());
  if (options.http != nullptr) {
    station_options http;
    http.address = options.http;
    // What /products/ serves and the thumbnails show.
    http.served_dir = !options.products.dir.empty() ? options.products.dir
                      : options.images_dir != nullptr ? options.images_dir
                                                      : "";
    http.thresholds = options.link;
    http.message = [](const std::string& line) {
      PrintMessage("%s: %s\n", PROGRAM_NAME, line.c_str());
    };
    Result<std::unique_ptr<Station>> started = StartStation(http);
    if (!started.ok()) {
      std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, started.why().c_str());
      return kNothingDecoded;
    }
    station = std::move(started.value());
    output.AddConsumer(*station, "--http", kReportQueue);
    std::fprintf(stderr, "%s: dashboard on %s\n", PROGRAM_NAME, station->Url().c_str());
  }
  if (!options.products.dir.empty() &&
      !(products = StartProducts(options.products.dir, options.product_config)))
    return kNothingDecoded;
  if (products) output.AddConsumer(*products, "--products", kImageQueue);

  CatchStopSignals();
  Initialize();
  std::memset(&frame, 0, sizeof frame);

  int exit_status = 0;
  FrameFeed feed(output, options.channels);
  // The first failure of the --stats file is told, later ones are not, so that a long run
  // does not repeat it every few seconds.
  bool stats_failure_told = false;
  const auto figures = [&] {
    input_figures f = Figures(feed.counts, tally, udp != nullptr ? udp->Dropped() : 0);
    if (products) f.products = products->Figures();
    return f;
  };
  const auto write_stats = [&](bool finished) {
    Status written = WriteStats(options.stats_file, figures(), finished);
    if (!written.ok() && !stats_failure_told) {
      std::fprintf(stderr, "%s: --stats: %s\n", PROGRAM_NAME, written.why().c_str());
      stats_failure_told = true;
    }
    return written;
  };
  Progress progress(total_bytes, live);
  if (options.stats_file != nullptr) {
    // Written once before the first frame, so that a path that cannot be written stops
    // the run before any output is made.
    if (!write_stats(false).ok()) return kNothingDecoded;
    progress.Every(kStatsInterval, [&] { (void)write_stats(false); });
  }
  if (station) {
    const auto publish = [&] { station->Publish(figures()); };
    publish();
    progress.Every(kHttpInterval, publish);
    feed.idle_task = publish;
  }
  for (auto& reader : readers) {
    const read_end end = reader->ReadAll(feed, progress);
    // What one input brought is on the disk before the next is read.
    output.FinishPackets();
    if (end == read_end::failed && exit_status == 0) exit_status = 1;
    if (end == read_end::unusable) {
      exit_status = kNothingDecoded;
      break;
    }
    if (StopRequested()) break;
  }
  progress.Finish();
  if (StopRequested()) std::fprintf(stderr, "%s: stopped by a signal\n", PROGRAM_NAME);

  // Files still in progress are closed as capture's shutdown closes them (each input's
  // packets in flight were written when it ended), and every event is delivered.
  Close_All_Files();
  output.Flush();
  // The images still missing segments, now that no more can come.
  const bool images_written = !images || images->Finish();
  const bool products_written = !products || products->Finish();
  if (station) station->Publish(figures());

  const run_counts& counts = feed.counts;
  PrintSummary(stderr, PROGRAM_NAME, figures());
  if (counts.other_spacecraft > 0)
    std::fprintf(stderr, "%s: %" PRIu64 " frames of another spacecraft or version rejected\n",
                 PROGRAM_NAME, counts.other_spacecraft);
  if (counts.other_messages > 0)
    std::fprintf(stderr,
                 "%s: %" PRIu64 " messages skipped: neither a VCDU (892 bytes) nor a CADU "
                 "(1024 bytes with the sync marker)\n",
                 PROGRAM_NAME, counts.other_messages);
  if (options.stats_file != nullptr && !write_stats(true).ok() && exit_status == 0)
    exit_status = 1;
  if (ReportFileErrorTotal(tally) && exit_status == 0) exit_status = 1;
  if (ReportLostEvents(output) && exit_status == 0) exit_status = 1;
  if (!images_written && exit_status == 0) exit_status = 1;
  if (!products_written && exit_status == 0) exit_status = 1;
  // Damaged and unfinished files were written, lost ones could not be: a script tells
  // them from clean runs and from errors.
  if (exit_status == 0 && (!tally.Damaged().empty() || !tally.Unfinished().empty() ||
                           TotalStats().files_lost > 0))
    exit_status = 3;
  return exit_status;
}

}  // namespace
}  // namespace lrit

int main(int argc, char** argv) {
  // A closed stderr (a pipe into `head`) must not end the run: messages are lost, files
  // are not.
  signal(SIGPIPE, SIG_IGN);
  const auto command = lrit::ParseDecodeOptions(argc, argv);
  if (command.action != lrit::cli_action::run) return lrit::EndProgram(command);
  return lrit::Run(command.options);
}
