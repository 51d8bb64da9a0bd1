// Suspending the calling thread.
#pragma once

#include "win_types.h"

// Returns after at least `milliseconds` have passed, also when a signal comes in between.
void Sleep(DWORD milliseconds);
