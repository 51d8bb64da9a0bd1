// libFuzzer target: the fuzzer's bytes as lines of media command strings, through the
// interpreter and the waveaudio device. A broken fact aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "command_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string fault = wavefuzz::CheckCommandInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "command check failed: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
