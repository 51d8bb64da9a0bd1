// The one clock of the Linux layer: the system's tick, the sleep, and every limit of the
// devices read it. Tests link a source of their own in place of process_time.cpp.
#pragma once

#include "time_source.h"

TimeSource& ProcessTime();
