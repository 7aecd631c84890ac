// What lrit-decode tells the user: each file that could not be written or ended damaged,
// the files left unfinished at the end, and the per-virtual-channel summary.
#pragma once

#include <cstdint>

#include "decode/records.h"
#include "report/summary.h"

// Installed as file output's error hook: one line per failed file, counted.
void ReportFileError(int vc, const char* name, const char* what);

// Installed as file output's damage hook: one line per damaged file, kept for --stats.
// Called by file output for what is worth knowing but is no failure (file_notice_hook).
void ReportFileNotice(int vc, const char* name, const char* what);

void ReportDamagedFile(int vc, const char* name, uint32_t damage);

// Names every channel's file still in progress (before Close_All_Files closes them).
void ReportUnfinishedFiles();

// The figures of the run's input for the summary and --stats.
InputFigures Figures(const RunCounts& counts);

// The closing line when files failed; returns whether there was any.
bool ReportFileErrorTotal();
