// One input of the command fuzzer: lines of media command strings, sent one by one to the
// interpreter as the player sends them, with the replies and results checked against what
// holds for every command. The device plays into ALSA's null output, on small wave files
// that the input names by their plain names (a.wav, b.wav, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wavefuzz {

// Empty when everything held; otherwise what did not.
std::string CheckCommandInput(const std::uint8_t* data, std::size_t size);

}  // namespace wavefuzz
