// libFuzzer target: a format block and a few KiB of data through one source of frames, the
// one that SOURCE_UNDER_TEST names. A check that fails aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "source_check.h"

namespace {

wavefuzz::SourceUnderTest Source() {
    for (const auto& [name, source] : wavefuzz::SourceTargets()) {
        if (name == SOURCE_UNDER_TEST) return source;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const wavefuzz::SourceUnderTest source = Source();
    std::string fault = wavefuzz::CheckSourceInput(source, data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "source check failed: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
