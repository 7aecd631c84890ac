// What lrit-decode tells the user: each file that could not be written, the files left
// unfinished at the end, and the per-virtual-channel summary.
#pragma once

#include <cstdint>

#include "decode/records.h"

// Installed as file output's error hook: one line per failed file, counted.
void ReportFileError(int vc, const char* name, const char* what);

// Names every channel's file still in progress (before Close_All_Files closes them).
void ReportUnfinishedFiles();

// Frames read and the table of vc_stats, to standard error.
void PrintSummary(const RunCounts& counts);

// The closing line when files failed; returns whether there was any.
bool ReportFileErrorTotal();
