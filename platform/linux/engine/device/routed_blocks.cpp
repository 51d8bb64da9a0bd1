/*
 * Passes decoded frames to the output block by block: Pending decodes and routes a new block in
 * place once the last is used up, and Taken moves past what the output accepted.
 */
#include "routed_blocks.h"

#include <algorithm>

#include "sample_conversion.h"

namespace {

// Reading 128 KiB at a time costs the output's writes through a sound server less CPU than
// smaller blocks, even on 5.1.
constexpr std::size_t kBlockBytes = 128 * 1024;

}  // namespace

// With 2-byte samples, six file channels and two output channels, a frame needs 12 bytes of room
// but leaves as 4, so a block holds 10922 frames.
RoutedBlocks::RoutedBlocks(WaveDecoder& decoder, SampleType type, const ChannelRoute& route)
    : decoder_(decoder),
      type_(type),
      route_(route),
      frameBytes_(SampleBytes(type) * route.outputChannels),
      roomBytes_(SampleBytes(type) * std::max(route.fileChannels, route.outputChannels)),
      blockFrames_(std::max<std::size_t>(1, kBlockBytes / roomBytes_)),
      block_(new unsigned char[blockFrames_ * roomBytes_]) {}

RoutedBlocks::Frames RoutedBlocks::Pending() {
    if (pending_ == 0) {
        offset_ = 0;
        pending_ = decoder_.Read(type_, block_.get(), blockFrames_);
        if (pending_ > 0) Route(route_, type_, block_.get(), pending_);
    }
    return {block_.get() + offset_ * frameBytes_, pending_};
}

void RoutedBlocks::Taken(std::size_t count) {
    count = std::min(count, pending_);
    offset_ += count;
    pending_ -= count;
}

void RoutedBlocks::Clear() {
    offset_ = 0;
    pending_ = 0;
}
