// Live capture: start the receiver, take its frames until a key press, then shut down. The
// files, the report, --stats, --http and --products are the run assembly's (run/run.h),
// as for lrit-decode; what is capture's own is the receiver, the status line and the
// recording of the units it read.
#pragma once

#include <functional>
#include <string>

#include "run/run.h"

namespace lrit {

// Exit code after the receiver could not be synchronised (the user has pressed a key).
constexpr int CAPTURE_SYNC_FAILED = 1;
// Exit code after a capture in which a file or the recording could not be written in full.
constexpr int CAPTURE_WRITE_FAILED = 1;

// Polls the device and hands every 1024-byte frame to Process_Frame, until kbhit sees a key
// press between two frames. While no whole frame is queued it sleeps in WaitForData, briefly
// enough that a key press is seen within a few tens of milliseconds. `each_pass` runs at
// every pass of the loop (the status line and the run's figures), `each_frame` after each
// frame is read and before it is decoded (the recording).
void CaptureFrames(const std::function<void()>& each_pass = {},
                   const std::function<void()>& each_frame = {});

// Closes the device and the output file of every channel with a file in progress.
void Shutdown();

// The run settings of a capture: files written into the working directory, each on the
// device before it takes its name (captured frames exist nowhere else), decoded where they
// are written, messages through the status line's notes, the summary unless quiet.
run_settings CaptureRunSettings();

// The whole program: Initialize, OpenUSB, Sync, then CaptureFrames and Shutdown, with the
// run's parts as `settings` says, and every unit read appended to `record` when it is not
// empty (the units format, a recording lrit-decode replays). Returns the process exit
// code: 0 after a capture, CAPTURE_SYNC_FAILED when synchronisation failed,
// CAPTURE_WRITE_FAILED when a file, a product or the recording could not be written, 2
// (with the reason on standard error) when a folder, the recording, the --stats file or
// the --http address cannot be used, before the receiver is started.
int RunCapture(run_settings settings = CaptureRunSettings(), const std::string& record = "");

}  // namespace lrit
