// libFuzzer target: the fuzzer's bytes as a wave file, through the header reading and the
// report. A broken fact aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "header_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string fault = wavefuzz::CheckHeaderInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "header check failed: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
