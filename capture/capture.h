// Live capture: start the receiver, take its frames until a key press, then shut down.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "keys/keys.h"
#include "http/station.h"
#include "report/product_figures.h"

namespace lrit {

// Exit code after the receiver could not be synchronised (the user has pressed a key).
constexpr int CAPTURE_SYNC_FAILED = 1;
// Exit code after a capture in which a file or the recording could not be written in full.
constexpr int CAPTURE_WRITE_FAILED = 1;

// Starts appending every unit read to the file at `path` (the units format, a recording
// lrit-decode replays). Fails when the file cannot be opened.
Status StartRecording(const char* path);

// Starts writing the run's figures as JSON to `path` (--stats): now, every few seconds and
// at the end. Fails when this build has no --stats or the file cannot be written.
Status StartStats(const char* path);

// Polls the device and hands every 1024-byte frame to Process_Frame, until kbhit sees a key
// press between two frames. While no whole frame is queued it sleeps in WaitForData, briefly
// enough that a key press is seen within a few tens of milliseconds.
void CaptureFrames();

// Closes the device, the output file of every channel with a file in progress, and the
// recording.
void Shutdown();

// The whole program: Initialize, OpenUSB, Sync, then CaptureFrames and Shutdown, with the
// files written into `output_dir` (empty: the working directory) and encrypted ones
// decrypted with `keys`. Returns the process exit
// code: 0 after a capture, CAPTURE_SYNC_FAILED when synchronisation failed,
// CAPTURE_WRITE_FAILED when a file or the recording could not be written.
// `station` (--http), when given, gets the file events and the counters once a second.
// With `products`, they are made from the files as they complete (--products).
int RunCapture(const std::string& output_dir = "", KeySet keys = {}, Station* station = nullptr,
               ProductsConsumer* products = nullptr);

}  // namespace lrit
