// One input of the header fuzzer: the bytes taken as a wave file and run through Open, Close
// and ShowInfo as the program runs them, then checked against what holds for every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wavefuzz {

// Empty when everything held; otherwise what did not.
std::string CheckHeaderInput(const std::uint8_t* data, std::size_t size);

}  // namespace wavefuzz
