// The program as users get it: installed from this build tree with `cmake --install`, and
// packed by CPack into a Debian package.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

namespace fs = std::filesystem;

struct Played {
    RunResult run;
    Bytes capture;  // what reached ALSA's default device; empty when nothing was written
};

// Runs `program` on `wave` with ALSA's default device sent to a capture file in a HOME of its
// own: no sound card is needed, and the unpaced null slave makes playing take no time.
Played PlayCaptured(const std::string& program, const std::string& wave) {
    TempDir home;
    const std::string capture = home.Path() + "/played.wav";
    home.Write(".asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + capture +
                                "\" format \"wav\" }\n");
    // The runtime folder spares the open a hunt through /tmp; see CaptureHome::Environment.
    Played played{
        RunProgram(program, {wave}, {{"HOME", home.Path()}, {"XDG_RUNTIME_DIR", home.Path()}}), {}};
    played.capture = ReadFile(capture);
    return played;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string DebField(const std::string& deb, const std::string& field) {
    return Trimmed(RunProgram(DPKG_DEB, {"--field", deb, field}).output);
}

// The paths that `dpkg-deb --contents` lists, its last column.
std::set<std::string> DebPaths(const std::string& deb) {
    RunResult listing = RunProgram(DPKG_DEB, {"--contents", deb});
    EXPECT_EQ(listing.exitStatus, 0);
    std::set<std::string> paths;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.rfind(' ');
        if (space != std::string::npos) paths.insert(line.substr(space + 1));
    }
    return paths;
}

TEST(InstallTest, InstalledProgramRunsAsTheBuiltOne) {
    TempDir prefix;
    RunResult install =
        RunProgram(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix.Path()});
    ASSERT_EQ(install.exitStatus, 0) << install.output;

    const std::string installed = prefix.Path() + "/bin/waveplayer";
    EXPECT_TRUE(fs::is_regular_file(prefix.Path() + "/share/man/man1/waveplayer.1.gz"));
    ASSERT_TRUE(fs::is_regular_file(installed));

    TempDir files;
    const std::string wave = files.Write("tone.wav", PcmWave({1, 1, 22050, 16}, 2205));
    const Played built = PlayCaptured(WAVEPLAYER_BIN, wave);
    const Played copy = PlayCaptured(installed, wave);

    EXPECT_EQ(copy.run.exitStatus, 0);
    EXPECT_EQ(copy.run.output.rfind("trying to open " + wave + "..\n", 0), 0u) << copy.run.output;
    for (const char* headerFailure :
         {"file access error", "bad wave format", "not enough memory", "input read error"}) {
        EXPECT_EQ(copy.run.output.find("\n" + std::string(headerFailure) + "\n"), std::string::npos)
            << copy.run.output;
    }
    // Whatever the built program prints and plays, the installed one must do too: an install
    // that lost a file or a library the program needs shows here.
    EXPECT_EQ(copy.run.output, built.run.output);
    EXPECT_EQ(copy.run.exitStatus, built.run.exitStatus);
    EXPECT_EQ(copy.capture, built.capture);
}

TEST(PackageTest, DebHoldsTheProgramAndItsManualPage) {
    if (std::string(DPKG_DEB).empty() || std::string(DPKG_SHLIBDEPS).empty()) {
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (Debian's dpkg-dev) are needed to build "
                        "and read the package";
    }
    TempDir out;
    RunResult pack = RunProgram(CPACK_COMMAND_PATH,
                                {"--config", BUILD_DIR "/CPackConfig.cmake", "-B", out.Path()});
    ASSERT_EQ(pack.exitStatus, 0) << pack.output;

    std::vector<std::string> debs;
    for (const auto& entry : fs::directory_iterator(out.Path())) {
        if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
    }
    ASSERT_EQ(debs.size(), 1u) << pack.output;
    const std::string& deb = debs[0];

    EXPECT_EQ(DebField(deb, "Package"), "waveplayer");
    EXPECT_EQ(DebField(deb, "Version"), WAVEPLAYER_VERSION);
    EXPECT_EQ(fs::path(deb).filename(), "waveplayer_" + DebField(deb, "Version") + "_" +
                                            DebField(deb, "Architecture") + ".deb");
    // Only dpkg-shlibdeps writes versioned dependencies on the C library.
    EXPECT_NE(DebField(deb, "Depends").find("libc6 (>= "), std::string::npos)
        << DebField(deb, "Depends");

    const std::set<std::string> paths = DebPaths(deb);
    EXPECT_EQ(paths.count("./usr/bin/waveplayer"), 1u);
    EXPECT_EQ(paths.count("./usr/share/man/man1/waveplayer.1.gz"), 1u);
}

}  // namespace
}  // namespace wavetest
