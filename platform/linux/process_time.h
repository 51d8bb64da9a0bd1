// The one clock of the Linux layer: the system's tick, the sleep, and every limit of the
// devices read it. It is the system's own clock, unless a test sets another before the
// first read.
#pragma once

#include "time_source.h"

TimeSource& ProcessTime();

// Makes `time` the process's clock. Set once: false, and nothing changes, when a clock was set
// already or the clock was read.
bool SetProcessTime(TimeSource& time);
