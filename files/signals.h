// The one signal step the decode pool needs, one variant per platform.
#pragma once

namespace lrit {

// Blocks every signal on the calling thread (nothing to do where there are none).
void BlockSignalsOnThisThread();

}  // namespace lrit
