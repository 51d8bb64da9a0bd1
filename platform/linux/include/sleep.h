// Suspending the calling thread, and the system's millisecond tick.
#pragma once

#include "win_types.h"

// Returns after at least `milliseconds` have passed, also when a signal comes in between.
void Sleep(DWORD milliseconds);

// Milliseconds since an arbitrary start, from a clock that setting the time never moves;
// wraps to 0 after 2^32 of them, as the platform's own tick does.
DWORD GetTickCount();
