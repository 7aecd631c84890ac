// Live capture: start the receiver, take its frames until a key press, then shut down.
#pragma once

#include <cstdint>

// Exit code after the receiver could not be synchronised (the user has pressed a key).
constexpr int CAPTURE_SYNC_FAILED = 1;

// Polls the device without pausing and hands every 1024-byte frame to Process_Frame, until
// kbhit sees a key press between two frames.
void CaptureFrames();

// Closes the device and the output file of every channel with a file in progress.
void Shutdown();

// The whole program: Initialize, OpenUSB, Sync, then CaptureFrames and Shutdown. Returns the
// process exit code: 0 after a capture, CAPTURE_SYNC_FAILED when synchronisation failed.
int RunCapture();
