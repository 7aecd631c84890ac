#include "decode/report.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "decode/program.h"
#include "demux/channel.h"
#include "files/files.h"

namespace {

uint64_t file_errors = 0;

// One line about one file, named as on disk: the received text may hold control characters.
void PrintFileLine(int vc, const char* name, const char* what) {
  std::fprintf(stderr, "%s: VC %d: file '%s': %s\n", kProgram, vc, SafeFileName(name).c_str(),
               what);
}

}  // namespace

void ReportFileError(int vc, const char* name, const char* what) {
  // File output gives up on a file at its first failure, so this is one line per file.
  ++file_errors;
  PrintFileLine(vc, name, what);
}

void ReportFileNotice(int vc, const char* name, const char* what) { PrintFileLine(vc, name, what); }

void ReportDamagedFile(int vc, const char* name, uint32_t damage) {
  RecordDamagedFile(vc, name, damage);
  std::fprintf(stderr, "%s: VC %d: file '%s': damaged (%s)\n", kProgram, vc, name,
               DamageText(damage).c_str());
}

void ReportUnfinishedFiles() {
  // They keep what arrived. A file that failed has been reported already.
  for (int vc = 0; vc < VCID_COUNT; ++vc)
    if (vcid[vc].filename[0] != '\0' && vcid[vc].file != nullptr)
      std::fprintf(stderr, "%s: VC %d: file '%s' left unfinished (its last segment never came)\n",
                   kProgram, vc, vcid[vc].disk_name);
}

InputFigures Figures(const RunCounts& counts) {
  InputFigures f;
  f.frames = counts.frames;
  f.bytes = counts.bytes;
  f.bad_markers = counts.bad_markers;
  f.partial_records = counts.partial_records;
  return f;
}

bool ReportFileErrorTotal() {
  if (file_errors == 0) return false;
  std::fprintf(stderr, "%s: %" PRIu64 " file error%s: some files were not written in full\n",
               kProgram, file_errors, file_errors == 1 ? "" : "s");
  return true;
}
