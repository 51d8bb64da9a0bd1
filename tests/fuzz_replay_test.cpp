// Every input a fuzzer once failed on, kept in fuzz-regressions/<target>/, and every seed,
// run through the same checks as the fuzzer, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "command_check.h"
#include "header_check.h"
#include "seed_corpus.h"
#include "source_check.h"
#include "support/temp_dir.h"

namespace wavetest {
namespace {

namespace fs = std::filesystem;

// The kept inputs of one target, in name order; a folder with none yet is empty, not missing.
std::vector<fs::path> KeptInputs(const std::string& target) {
    std::vector<fs::path> inputs;
    fs::path folder = fs::path(FUZZ_REGRESSIONS_DIR) / target;
    if (!fs::is_directory(folder)) return inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

TEST(FuzzReplayTest, HeaderCrashInputsHold) {
    for (const fs::path& input : KeptInputs("header")) {
        SCOPED_TRACE(input.filename().string());
        Bytes bytes = ReadFile(input.string());
        EXPECT_EQ(wavefuzz::CheckHeaderInput(bytes.data(), bytes.size()), "");
    }
}

TEST(FuzzReplayTest, HeaderSeedsHold) {
    for (const wavefuzz::Seed& seed : wavefuzz::HeaderSeeds()) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(wavefuzz::CheckHeaderInput(seed.bytes.data(), seed.bytes.size()), "");
    }
}

TEST(FuzzReplayTest, CommandCrashInputsHold) {
    for (const fs::path& input : KeptInputs("command")) {
        SCOPED_TRACE(input.filename().string());
        Bytes bytes = ReadFile(input.string());
        EXPECT_EQ(wavefuzz::CheckCommandInput(bytes.data(), bytes.size()), "");
    }
}

TEST(FuzzReplayTest, CommandSeedsHold) {
    for (const wavefuzz::Seed& seed : wavefuzz::CommandSeeds()) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(wavefuzz::CheckCommandInput(seed.bytes.data(), seed.bytes.size()), "");
    }
}

// Each source's kept inputs (fuzz-regressions/<target>/) and seeds.
TEST(FuzzReplayTest, SourceInputsAndSeedsHold) {
    for (const auto& [target, source] : wavefuzz::SourceTargets()) {
        for (const fs::path& input : KeptInputs(target)) {
            SCOPED_TRACE(target + "/" + input.filename().string());
            Bytes bytes = ReadFile(input.string());
            EXPECT_EQ(wavefuzz::CheckSourceInput(source, bytes.data(), bytes.size()), "");
        }
        for (const wavefuzz::Seed& seed : wavefuzz::SourceSeeds(source)) {
            SCOPED_TRACE(target + " seed " + seed.name);
            EXPECT_EQ(wavefuzz::CheckSourceInput(source, seed.bytes.data(), seed.bytes.size()), "");
        }
    }
}

}  // namespace
}  // namespace wavetest
