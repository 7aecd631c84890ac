// lrit-decode: rebuilds the LRIT files of downlink frames from recordings or live streams.
//
// Every frame goes through Process_Frame, the same per-frame step that live capture runs,
// and the run assembly (run/) that capture uses owns the files, the report, --stats,
// --http, --images and --products, and closes the files still in progress at the end as
// capture's shutdown closes them. What is lrit-decode's own is where frames come from.

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decode/file_reader.h"
#include "decode/iq_reader.h"
#include "decode/options.h"
#include "decode/program.h"
#include "decode/progress.h"
#include "decode/soft_input.h"
#include "decode/stop.h"
#include "decode/subscribe_reader.h"
#include "decode/udp_reader.h"
#include "channel/channel.h"
#include "demux/frame.h"
#include "run/run.h"

namespace lrit {
namespace {

// The exit status when nothing was decoded: a usage error, or an output, input or --stats
// file that cannot be used.
constexpr int kNothingDecoded = 2;

run_settings DecodeRunSettings(const decode_options& options) {
  run_settings s;
  s.program = PROGRAM_NAME;
  // Through PrintMessage, so that no line runs into the progress line.
  s.message = [](const std::string& line) { PrintMessage("%s\n", line.c_str()); };
  // One decompressing thread per core unless told otherwise: the bytes written are the
  // same for any count.
  const unsigned cores = std::thread::hardware_concurrency();
  s.output = {options.output_dir != nullptr ? options.output_dir : "",
              options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, cores)), true,
              SyncWanted(options), options.keys};
  s.images_dir = options.images_dir != nullptr ? options.images_dir : "";
  s.products_dir = options.products.dir;
  s.product_config = options.product_config;
  s.recorded = !LiveInput(options);
  s.http = options.http != nullptr ? options.http : "";
  s.link = options.link;
  s.stats_file = options.stats_file != nullptr ? options.stats_file : "";
  // Damaged and unfinished files were written, lost ones could not be: a script tells
  // them from clean runs and from errors.
  s.damaged_status = 3;
  return s;
}

int Run(const decode_options& options) {
  RunAssembly run(DecodeRunSettings(options));

  // Every input is opened and checked before the first frame is decoded, and before any
  // folder is made, so that a mistyped name or a recording of another format leaves
  // nothing behind.
  std::vector<uint8_t> buffer(FileRecordingReader::READ_BUFFER_SIZE);
  std::vector<std::unique_ptr<RecordingReader>> readers;
  const UdpInput* udp = nullptr;
  const IqReader* iq = nullptr;
  const bool live =
      options.subscribe != nullptr || options.udp != nullptr || !options.iq.sdr.empty();
  // Soft symbols go through the channel decoder, whatever reads them.
  std::unique_ptr<SoftInput> soft;
  if (options.soft)
    soft = std::make_unique<SoftInput>(
        options.downlink != nullptr ? options.downlink->code : coding::line_code::nrz_l,
        options.record);
  if (options.samples) {
    auto reader = std::make_unique<IqReader>(options.iq, *soft, run.output());
    iq = reader.get();
    readers.push_back(std::move(reader));
  } else if (options.subscribe != nullptr) {
    readers.push_back(MakeSubscribeReader(options.subscribe, soft.get()));
  } else if (options.udp != nullptr) {
    std::unique_ptr<UdpInput> reader = MakeUdpReader(options.udp);
    udp = reader.get();
    readers.push_back(std::move(reader));
  } else {
    for (const char* path : options.recordings)
      readers.push_back(std::make_unique<FileRecordingReader>(path, options.format, buffer,
                                                              run.output(), soft.get()));
  }
  uint64_t total_bytes = 0;
  for (auto& reader : readers)
    if (!reader->Open(total_bytes)) return kNothingDecoded;
  // After the inputs, which it must not be.
  if (soft != nullptr && !soft->Open(run.output())) return kNothingDecoded;

  // Which indexes the key file gave (never the keys), to compare with the indexes that
  // encrypted files are told to have no key for.
  if (!options.keys.empty())
    std::fprintf(stderr, "%s: --keys: %s\n", PROGRAM_NAME, DescribeKeys(options.keys).c_str());
  FrameFeed feed(run.output(), options.channels);
  const Status started = run.Start([&feed, udp, iq, &soft] {
    const run_counts& counts = feed.counts;
    input_figures f;
    f.frames = counts.frames;
    f.bytes = counts.bytes;
    f.bad_markers = counts.bad_markers;
    f.partial_records = counts.partial_records;
    f.left_out = counts.other_channels;
    f.datagrams_dropped = udp != nullptr ? udp->Dropped() : 0;
    if (soft != nullptr) f.coding = soft->Figures();
    if (iq != nullptr) f.signal = iq->Signal();
    return f;
  });
  if (!started.ok()) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, started.why().c_str());
    return kNothingDecoded;
  }

  CatchStopSignals();
  Initialize();
  std::memset(&frame, 0, sizeof frame);

  Progress progress(total_bytes, live);
  progress.Every(0.25, [&run] { run.Tick(); });
  // With samples, what an owner aims the dish by.
  if (iq != nullptr)
    progress.Detail([iq] {
      const signal_figures g = iq->Signal();
      char text[64];
      if (std::isfinite(g.esn0_db))
        std::snprintf(text, sizeof text, "carrier %s, Es/N0 %.1f dB", g.lock.c_str(), g.esn0_db);
      else
        std::snprintf(text, sizeof text, "carrier %s", g.lock.c_str());
      return std::string(text);
    });
  // A pause in the input shows at once.
  feed.idle_task = [&run] { run.Publish(); };
  source_end end = source_end::complete;
  for (auto& reader : readers) {
    const read_end read = reader->ReadAll(feed, progress);
    // What one input brought is on the disk before the next is read.
    run.output().FinishPackets();
    if (read == read_end::failed && end == source_end::complete) end = source_end::failed;
    if (read == read_end::unusable) {
      end = source_end::unusable;
      break;
    }
    if (StopRequested()) break;
  }
  progress.Finish();
  if (soft != nullptr && soft->RecordFailed() && end == source_end::complete)
    end = source_end::failed;
  if (StopRequested()) std::fprintf(stderr, "%s: stopped by a signal\n", PROGRAM_NAME);

  return run.End(end, [&feed] {
    const run_counts& counts = feed.counts;
    if (counts.other_spacecraft > 0)
      std::fprintf(stderr, "%s: %" PRIu64 " frames of another spacecraft or version rejected\n",
                   PROGRAM_NAME, counts.other_spacecraft);
    if (counts.other_messages > 0)
      std::fprintf(stderr,
                   "%s: %" PRIu64 " messages skipped: neither a VCDU (892 bytes) nor a CADU "
                   "(1024 bytes with the sync marker)\n",
                   PROGRAM_NAME, counts.other_messages);
  });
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
