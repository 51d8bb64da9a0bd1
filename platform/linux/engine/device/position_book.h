// Where a run stands in the file: the frames handed to the output, and of those the ones the
// listener has heard, from what the output last said it still holds and when.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "frames_heard.h"

class PositionBook {
  public:
    explicit PositionBook(std::uint64_t start) : start_(start) {}

    // The output took `count` more frames.
    void Wrote(std::uint64_t count) { written_ += count; }
    // The output said at time `at` that it still holds `delay` of the frames it took.
    void Looked(std::uint64_t delay, std::chrono::milliseconds at) {
        queued_ = std::min(delay, written_);
        asked_ = Asked{written_, at};
    }
    // A new output plays on from frame `start` of the file, holding nothing yet.
    void Restart(std::uint64_t start) {
        start_ = start;
        written_ = 0;
        queued_ = 0;
        asked_.reset();
    }

    // The frame of the file that the output's first frame is.
    std::uint64_t Start() const { return start_; }
    // The frame of the file after the last one handed over.
    std::uint64_t Reached() const { return start_ + written_; }
    // The frame of the file after the last one heard, as the output last told it.
    std::uint64_t Heard() const { return Reached() - queued_; }
    // Frames the output held unheard when it last said so.
    std::uint64_t Queued() const { return queued_; }
    // The frame of the file after the last one heard by time `now`: the output has played on
    // at `rate` since it last said where it stood, but never past the frames it took.
    std::uint64_t HeardBy(std::chrono::milliseconds now, unsigned rate) const {
        if (!asked_) return start_;
        return start_ + FramesHeard(asked_->written, queued_, now - asked_->at, rate, written_);
    }

  private:
    // When the output last said where it stood, and how many frames it had taken by then.
    struct Asked {
        std::uint64_t written;
        std::chrono::milliseconds at;
    };

    std::uint64_t start_;  // the frame of the file that the output's first frame is
    std::uint64_t written_ = 0;
    std::uint64_t queued_ = 0;
    std::optional<Asked> asked_;
};
