// Where a run stands in the file: the frames handed to the output, and of those the ones the
// listener has heard, from what the output last said it still holds.
#pragma once

#include <algorithm>
#include <cstdint>

class PositionBook {
  public:
    explicit PositionBook(std::uint64_t start) : start_(start) {}

    // The output took `count` more frames.
    void Wrote(std::uint64_t count) { written_ += count; }
    // The output said that it still holds `delay` of the frames it took.
    void Looked(std::uint64_t delay) { queued_ = std::min(delay, written_); }
    // A new output plays on from frame `start` of the file, holding nothing yet.
    void Restart(std::uint64_t start) {
        start_ = start;
        written_ = 0;
        queued_ = 0;
    }

    // The frame of the file after the last one handed over.
    std::uint64_t Reached() const { return start_ + written_; }
    // The frame of the file after the last one heard, as the output last told it.
    std::uint64_t Heard() const { return Reached() - queued_; }
    // Frames the output held unheard when it last said so.
    std::uint64_t Queued() const { return queued_; }

  private:
    std::uint64_t start_;  // the frame of the file that the output's first frame is
    std::uint64_t written_ = 0;
    std::uint64_t queued_ = 0;
};
