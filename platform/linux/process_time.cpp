/*
 * Passes on the reference that SystemTime returns, making no copy.
 */
#include "process_time.h"

TimeSource& ProcessTime() {
    return SystemTime();
}
