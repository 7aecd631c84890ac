#include "files/signals.h"

namespace lrit {

// Windows delivers console control events on a thread of their own.
void BlockSignalsOnThisThread() {}

}  // namespace lrit
