// SIGINT and SIGTERM end a run of lrit-decode the orderly way: the readers stop at the
// next record boundary, the files in progress are closed and the summary is printed.
#pragma once

namespace lrit {

// Installs the handlers. They interrupt blocking reads (no SA_RESTART), so a reader
// waiting on a quiet pipe or socket notices at once.
void CatchStopSignals();

// Whether SIGINT or SIGTERM has arrived.
bool StopRequested();

}  // namespace lrit
