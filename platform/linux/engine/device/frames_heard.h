// Where the listener stands in what was handed to a sound output, between two questions to it:
// the output's clock runs on while nobody asks.
#pragma once

#include <chrono>
#include <cstdint>

// The frames that the listener has heard of the `written` handed to an output: `elapsed` ago,
// when `writtenThen` had been handed over, the output said that it still held `delay` of them,
// and it has played on since at `rate` frames a second, but never past the frames it was given.
std::uint64_t FramesHeard(std::uint64_t writtenThen, std::uint64_t delay,
                          std::chrono::milliseconds elapsed, unsigned rate, std::uint64_t written);
