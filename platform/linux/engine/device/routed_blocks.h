// The frames between the decoder and the output: read a block at a time in the output's
// sample type and routed into its channels, then handed over as the output takes them. Memory
// stays the same whatever the length of the file; the output's own buffer holds the rest.
#pragma once

#include <cstddef>
#include <memory>

#include "channel_order.h"
#include "sample_type.h"
#include "wave_decoder.h"

class RoutedBlocks {
  public:
    RoutedBlocks(WaveDecoder& decoder, SampleType type, const ChannelRoute& route);

    struct Frames {
        const unsigned char* data = nullptr;
        std::size_t count = 0;
    };
    // The frames that the output has not taken yet, read and routed from the next block when
    // none are left; none once the decoder has no more.
    Frames Pending();
    // The output took the first `count` of the pending frames.
    void Taken(std::size_t count);
    // Forgets the pending frames, once the decoder was moved elsewhere.
    void Clear();

  private:
    WaveDecoder& decoder_;
    const SampleType type_;
    const ChannelRoute route_;
    const std::size_t frameBytes_;  // of a frame as the output takes it
    // Room for a frame as decoded and as the route makes it, whichever is wider.
    const std::size_t roomBytes_;
    // Left as allocated: the decoder writes every frame that is handed over, and clearing the
    // 128 KiB would cost each run 0.13 million instructions for nothing.
    const std::size_t blockFrames_;
    const std::unique_ptr<unsigned char[]> block_;
    std::size_t offset_ = 0;   // the first frame of the block not taken yet
    std::size_t pending_ = 0;  // frames from there on
};
