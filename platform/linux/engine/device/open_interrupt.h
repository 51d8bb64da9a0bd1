// Lets the thread that sends the commands cut short an open that the streaming thread waits
// on, which no output can wake because there is none yet: a Stop during a reconnect is then
// never left waiting on an open of a sound server that does not answer.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "thread_safety.h"

// Given to each step of an output's open (an ALSA open; a sound server's connection, and its
// stream's set-up), counted on the time source while the process runs.
constexpr std::chrono::milliseconds kOpenDeadline{5000};
// The longest round of a wait while a deadline runs: the awake time counts the wait only when
// it is looked at (see AwakeCount).
constexpr std::chrono::milliseconds kOpenLook{100};

// Why an open that did not come back was given up on: it was interrupted, or its deadline ran
// out.
std::string OpenCutShort(bool interrupted);

class OpenInterrupt {
  public:
    // Cuts short the open under way, and every one after it, until Rearm.
    void Interrupt() EXCLUDES(mutex_);
    void Rearm() EXCLUDES(mutex_);
    bool Interrupted() const EXCLUDES(mutex_);

    // While it lives, an interrupt calls `wake` (at once when one came already), under the
    // interrupt's own lock: `wake` may take the lock of the wait it ends, never this one.
    class Watch {
      public:
        Watch(OpenInterrupt& interrupt, std::function<void()> wake);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        OpenInterrupt& interrupt_;
    };

  private:
    mutable Mutex mutex_;
    bool interrupted_ GUARDED_BY(mutex_) = false;
    std::function<void()> wake_ GUARDED_BY(mutex_);
};
