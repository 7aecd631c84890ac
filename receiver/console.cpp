/*
 * Forwards the console calls through one table pointer, which Use() keeps non-null, so the
 * forwarding functions call without checking.
 */
#include "receiver/console.h"

namespace lrit::console {

namespace {
const ops* current = &platform;
}

bool kbhit() { return current->kbhit(); }
int getchar() { return current->getchar(); }
void Sleep(uint32_t milliseconds) { current->sleep(milliseconds); }

void Use(const ops* replacement) { current = replacement != nullptr ? replacement : &platform; }

}  // namespace lrit::console
