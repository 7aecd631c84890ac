#include "decode/report.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/damage.h"
#include "common/names.h"
#include "decode/program.h"
#include "decode/progress.h"

namespace lrit {

namespace {

// One line about one file, named as on disk: the received text may hold control characters.
// Through PrintMessage, so that it never runs into the progress line.
void PrintFileLine(int vc, const std::string& name, const std::string& what) {
  PrintMessage("%s: VC %d: file '%s': %s\n", PROGRAM_NAME, vc, SafeFileName(name).c_str(),
               what.c_str());
}

}  // namespace

void FileLines::OnFileEvent(const file_event& e) {
  switch (e.kind) {
    case file_event_kind::failed:
    case file_event_kind::notice:
      PrintFileLine(e.vc, e.name, e.what);
      break;
    case file_event_kind::damaged:
      PrintFileLine(e.vc, e.name, "damaged (" + DamageText(e.damage) + ")");
      break;
    case file_event_kind::unfinished:
      // It keeps what arrived, under its name: callers look for it there. What damaged it
      // is told here, as it has no damaged line of its own.
      PrintMessage("%s: VC %d: file '%s' left unfinished (%s)%s\n", PROGRAM_NAME, e.vc,
                   SafeFileName(e.name).c_str(),
                   e.at_end ? "its last segment never came"
                            : "the channel's next file began before its last segment came",
                   e.damage != 0 ? (" and damaged (" + DamageText(e.damage) + ")").c_str() : "");
      break;
    case file_event_kind::done:
      break;
  }
}

input_figures Figures(const run_counts& counts, const FileTally& files,
                      uint64_t datagrams_dropped) {
  input_figures f;
  f.frames = counts.frames;
  f.bytes = counts.bytes;
  f.bad_markers = counts.bad_markers;
  f.partial_records = counts.partial_records;
  f.left_out = counts.other_channels;
  f.datagrams_dropped = datagrams_dropped;
  TakeFileLists(f, files);
  return f;
}

bool ReportFileErrorTotal(const FileTally& files) {
  const uint64_t errors = files.Errors();
  if (errors == 0) return false;
  // One error gives "1 file error: ...", two give "2 file errors: ..."; zero has already returned
  // without a line.
  std::fprintf(stderr, "%s: %" PRIu64 " file error%s: some files were not written in full\n",
               PROGRAM_NAME, errors, errors == 1 ? "" : "s");
  return true;
}

bool ReportLostEvents(const FileOutput& output) {
  // One line per entry, so an empty list prints nothing and returns false.
  const auto losses = output.Losses();
  for (const auto& loss : losses)
    std::fprintf(stderr, "%s: %" PRIu64 " file events not delivered to %s: it could not keep up\n",
                 PROGRAM_NAME, loss.events, loss.consumer.c_str());
  return !losses.empty();
}

}  // namespace lrit
