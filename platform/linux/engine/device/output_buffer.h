// How much a sound output holds ahead of the listener. Two seconds keep the streaming thread
// asleep most of the time; frames of many channels get as much of them as 1 MiB holds, which
// is as much memory as the sound server's share of the program should take. The position is
// still exact: each output tells what it holds unheard.
#pragma once

#include <cstdint>

constexpr std::uint64_t kOutputBufferMicroseconds = 2000000;
constexpr std::uint64_t kLargestOutputBufferBytes = 1 << 20;
