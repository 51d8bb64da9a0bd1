/*
 * Answers the sleep and tick calls from the one process clock.
 */
#include "sleep.h"

#include <chrono>

#include "process_time.h"

void Sleep(DWORD milliseconds) {
    ProcessTime().Sleep(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
    // Keeps the low 32 bits: a count of 4294967296 reads as 0.
    return static_cast<DWORD>(ProcessTime().Now().count());
}
