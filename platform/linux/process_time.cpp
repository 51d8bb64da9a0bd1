#include "process_time.h"

#include "thread_safety.h"

namespace {

// The clock a test set, if any, and whether the clock was read, after which it stays.
struct ClockChoice {
    Mutex lock;
    TimeSource* time GUARDED_BY(lock) = nullptr;
    bool read GUARDED_BY(lock) = false;
};

ClockChoice& Choice() {
    static ClockChoice choice;
    return choice;
}

}  // namespace

TimeSource& ProcessTime() {
    static TimeSource& time = []() -> TimeSource& {
        ClockChoice& choice = Choice();
        MutexLock hold(choice.lock);
        choice.read = true;
        return choice.time != nullptr ? *choice.time : SystemTime();
    }();
    return time;
}

bool SetProcessTime(TimeSource& time) {
    ClockChoice& choice = Choice();
    MutexLock hold(choice.lock);
    if (choice.read || choice.time != nullptr) return false;
    choice.time = &time;
    return true;
}
