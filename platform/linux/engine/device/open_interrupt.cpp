/*
 * Carries an interrupt from one thread to an open that waits on another, through a flag and a
 * single wake callback guarded by the same lock.
 */
#include "open_interrupt.h"

#include <utility>

#include "failure_text.h"

std::string OpenCutShort(bool interrupted) {
    return interrupted ? Text(FailureText::PlaybackWasStopped)
                       : Text(FailureText::NoAnswerWithin,
                              {std::to_string(kOpenDeadline.count() / 1000) + " s"});
}

void OpenInterrupt::Interrupt() {
    MutexLock hold(mutex_);
    interrupted_ = true;
    if (wake_) wake_();
}

void OpenInterrupt::Rearm() {
    MutexLock hold(mutex_);
    interrupted_ = false;
}

bool OpenInterrupt::Interrupted() const {
    MutexLock hold(mutex_);
    return interrupted_;
}

OpenInterrupt::Watch::Watch(OpenInterrupt& interrupt, std::function<void()> wake)
    : interrupt_(interrupt) {
    MutexLock hold(interrupt_.mutex_);
    // Checked under the lock that also covers storing the callback, so an interrupt is either seen
    // here or calls it later.
    if (interrupt_.interrupted_) wake();
    interrupt_.wake_ = std::move(wake);
}

OpenInterrupt::Watch::~Watch() {
    // Waits for a wake call in progress, so none runs once the watch is gone.
    MutexLock hold(interrupt_.mutex_);
    interrupt_.wake_ = nullptr;
}
