// One run of a program that receives files, from its first folder to its exit status:
// lrit-decode (recordings and live streams) and lrit-capture (the receiver) both hand
// their frames to one RunAssembly and do nothing else with files.
//
// What it owns, made in this order and ended in the reverse:
//   the file report (lines on standard error) and the tally behind the summary,
//   the --http station, the --images PNGs and the --products,
//   file output (Process_CP_PDU's), which delivers its last events to all of them.
// Start makes the folders (output, images, products) before anything that serves them
// listens, and writes --stats once, so that a path that cannot be used stops the run
// before a frame is read. While frames come the program calls Tick from its frame walk;
// the figures are taken there and published as snapshots (stats file, station), never
// read from another thread. End closes the files in progress, waits for every consumer,
// finishes the images and products, tells the summary and gives the exit status.
//
//   RunAssembly run(settings);            // file output exists, nothing on disk yet
//   ... open and check the inputs (they may protect themselves from file output) ...
//   if (Status s = run.Start(figures); !s.ok()) { print; return 2; }
//   while (frames) { Process_Frame(); run.Tick(); }
//   return run.End(source_status);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_event.h"
#include "common/status.h"
#include "files/file_output.h"
#include "http/link_state.h"
#include "products/config.h"
#include "report/file_tally.h"
#include "report/product_figures.h"
#include "report/summary.h"

namespace lrit {

class Station;
class ImageOutput;

struct run_settings {
  std::string program;  // what messages start with ("lrit-decode")
  // Prints one line (given without its "\n") on standard error, from any thread, one call
  // at a time: the program's way of keeping its progress or status line intact.
  std::function<void(const std::string&)> message;
  output_options output;     // file output; its folder is made by Start
  std::string images_dir;    // --images; empty: none
  std::string products_dir;  // --products; empty: none
  products::products_config product_config;
  // The input is a recording read far faster than it was broadcast: the products' bound
  // a minute runs on the headers' times, not on when files were received.
  bool recorded = false;
  std::string http;          // --http [HOST:]PORT; empty: none
  link_thresholds link;      // the link's conditions for --http
  std::string stats_file;    // --stats; empty: none
  // Why an unfinished file was cut short when the input ended, as the report tells it.
  std::string end_of_input = "its last segment never came";
  bool print_summary = true;  // the per-channel summary at the end
  // The exit status of a run that wrote everything it could but left files damaged,
  // unfinished or lost on the link (lrit-decode: 3, for scripts; capture: 0).
  int damaged_status = 0;
};

// How the frames' source ended, as End weighs it with what the run's parts report.
enum class source_end {
  complete,  // every frame was read (or the user stopped it)
  failed,    // a read or the recording failed: exit 1
  unusable,  // nothing could be decoded (not a recording): exit 2
};

class RunAssembly {
 public:
  explicit RunAssembly(run_settings settings);
  // File output first (its last events go to the consumers), then the consumers.
  ~RunAssembly();
  RunAssembly(const RunAssembly&) = delete;
  RunAssembly& operator=(const RunAssembly&) = delete;

  FileOutput& output() { return *output_; }

  // A consumer of the program's own (capture's status line), before Start.
  void AddConsumer(FileConsumer& consumer, std::string name, size_t queue_limit);

  // Makes the folders and starts the consumers and the station; `input` gives the figures
  // of the frames' source (called on the frame walk's thread only). Fails saying why,
  // after which the program ends with 2 and nothing is served.
  Status Start(std::function<input_figures()> input);

  // From the frame walk, as often as it likes: the stats file and the station get the
  // figures when their time has come.
  void Tick();
  // From the frame walk when the input pauses: the station gets the figures now.
  void Publish();

  // The run's figures now, on the frame walk's thread: the source's, the files' and the
  // products'.
  input_figures Figures() const;

  // After the last frame: closes the files still in progress, delivers every event,
  // finishes images and products, publishes the last figures, prints the summary (and
  // then `after_summary`, the source's own closing lines), writes the last --stats and
  // returns the exit status: 2 when the source was unusable; 1 when it failed or a file,
  // an image, a product, an event or the stats file could not be written; `damaged_status`
  // when files are damaged, unfinished or lost; else 0.
  int End(source_end source, const std::function<void()>& after_summary = {});

 private:
  void Message(const std::string& line) const;
  // Figures without the lists of damaged and unfinished files: what the station takes,
  // which tells files from their events.
  input_figures Counters() const;
  Status WriteStats(bool finished);

  run_settings settings_;
  std::function<input_figures()> input_;
  // Destroyed in the reverse order: file output first, then the products (which post to
  // the station until they finish), then the images, the station and the report.
  std::unique_ptr<FileConsumer> lines_;
  FileTally tally_;
  std::unique_ptr<Station> station_;
  std::unique_ptr<ImageOutput> images_;
  std::unique_ptr<ProductsConsumer> products_;
  std::unique_ptr<FileOutput> output_;
  bool stats_failure_told_ = false;
  double next_stats_ = 0, next_publish_ = 0;
};

}  // namespace lrit
