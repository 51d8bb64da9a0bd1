// What a sound server's pipe sink plays, read from its FIFO by a thread of its own for as long
// as the recording lasts: the FIFO is held open for writing too, so that its open does not wait
// for the server, and the reader never sees the end of the stream while the server, or its
// sink, is away and comes back on the same FIFO.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wave_builder.h"

namespace wavetest {

class SinkRecording {
  public:
    using Clock = std::chrono::steady_clock;

    // Makes the FIFO at `path` and starts reading it; Recording() tells whether it does.
    explicit SinkRecording(std::string path);
    ~SinkRecording();
    SinkRecording(const SinkRecording&) = delete;
    SinkRecording& operator=(const SinkRecording&) = delete;

    bool Recording() const { return reader_.joinable(); }
    const std::string& Path() const { return path_; }

    // Everything the sink has written so far.
    Bytes Heard() const;
    // When the byte at `offset` of Heard() came out of the sink; time_point::max() while it
    // has not.
    Clock::time_point HeardAt(std::size_t offset) const;
    // Waits until the sink has written `bytes` more, or `limit` has passed.
    void WaitForMore(std::size_t bytes, std::chrono::milliseconds limit) const;

  private:
    struct Arrival {
        Clock::time_point at;
        std::size_t end;  // Heard().size() once this read was appended
    };

    void Drain();

    std::string path_;
    int fifo_ = -1;
    int wake_[2] = {-1, -1};  // written to end the reader
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    Bytes heard_;
    std::vector<Arrival> arrivals_;
};

}  // namespace wavetest
