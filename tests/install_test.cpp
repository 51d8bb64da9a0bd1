// The program as users get it: installed from this build tree with `cmake --install`, and
// packed by CPack into a Debian package.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
    // A sound server that is not there, as CaptureHome::Environment names: a running one would
    // take over the default device.
    Played played{RunProgram(program, {wave},
                             {{"HOME", home.Path()},
                              {"PULSE_SERVER", "unix:" + home.Path() + "/no-sound-server"}}),
                  {}};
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

// The paths that `dpkg-deb --contents` lists, its last column, each with its mode, the first.
std::map<std::string, std::string> DebModes(const std::string& deb) {
    RunResult listing = RunProgram(DPKG_DEB, {"--contents", deb});
    EXPECT_EQ(listing.exitStatus, 0);
    std::map<std::string, std::string> modes;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.rfind(' ');
        if (space != std::string::npos)
            modes[line.substr(space + 1)] = line.substr(0, line.find(' '));
    }
    return modes;
}

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// What a Debian copyright file in the machine-readable format must say of LICENSE: the
// copyright holder, and the licence's text, each line indented by one space and each blank
// line written as " .".
std::string ExpectedCopyrightStanza() {
    const std::string licence = AsText(ReadFile(LICENSE_FILE));
    const std::string notice = "Copyright (c) ";
    const std::size_t noticeAt = licence.find(notice);
    const std::size_t noticeEnd = licence.find('\n', noticeAt);
    const std::size_t textAt = licence.find_first_not_of('\n', noticeEnd);
    if (noticeAt == std::string::npos || textAt == std::string::npos) return "(LICENSE unreadable)";
    std::string stanza =
        "Files: *\nCopyright: " +
        licence.substr(noticeAt + notice.size(), noticeEnd - noticeAt - notice.size()) +
        "\nLicense: Expat\n";
    std::istringstream text(licence.substr(textAt));
    for (std::string line; std::getline(text, line);)
        stanza += line.empty() ? " .\n" : " " + line + "\n";
    return stanza;
}

// Whatever the built program prints and plays, `copy` must do too: an install or a package
// that lost a file or a library the program needs shows here.
void ExpectPlaysAsTheBuiltProgram(const std::string& copy) {
    TempDir files;
    const std::string wave = files.Write("tone.wav", PcmWave({1, 1, 22050, 16}, 2205));
    const Played built = PlayCaptured(WAVEPLAYER_BIN, wave);
    const Played copied = PlayCaptured(copy, wave);

    EXPECT_EQ(copied.run.exitStatus, 0);
    EXPECT_EQ(copied.run.output.rfind("trying to open " + wave + "..\n", 0), 0u)
        << copied.run.output;
    for (const char* headerFailure :
         {"file access error", "bad wave format", "not enough memory", "input read error"}) {
        EXPECT_EQ(copied.run.output.find("\n" + std::string(headerFailure) + "\n"),
                  std::string::npos)
            << copied.run.output;
    }
    EXPECT_EQ(copied.run.output, built.run.output);
    EXPECT_EQ(copied.run.exitStatus, built.run.exitStatus);
    EXPECT_EQ(copied.capture, built.capture);
}

// The libraries that the loader maps for the program at its start: only the C library (libc, libm
// and the loader itself). The C++ runtime is linked in, libasound is loaded when a run plays
// through ALSA, and a sound server is spoken to with no library of its own.
TEST(ProgramTest, NeedsNoLibraryButTheCLibraryAtItsStart) {
    if (std::string(READELF).empty()) {
        GTEST_SKIP() << "readelf (Debian's binutils) is needed to read the program's links";
    }
    const RunResult dynamic = RunProgram(READELF, {"--dynamic", WAVEPLAYER_BIN});
    ASSERT_EQ(dynamic.exitStatus, 0) << dynamic.output;
    EXPECT_NE(dynamic.output.find("(NEEDED)"), std::string::npos) << dynamic.output;
    for (const char* library : {"libstdc++", "libgcc_s", "libasound", "libpulse"}) {
        EXPECT_EQ(dynamic.output.find(library), std::string::npos) << library << dynamic.output;
    }
}

TEST(InstallTest, InstalledProgramRunsAsTheBuiltOne) {
    TempDir prefix;
    RunResult install =
        RunProgram(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix.Path()});
    ASSERT_EQ(install.exitStatus, 0) << install.output;

    const std::string installed = prefix.Path() + "/bin/waveplayer";
    EXPECT_TRUE(fs::is_regular_file(prefix.Path() + "/share/man/man1/waveplayer.1.gz"));
    EXPECT_TRUE(fs::is_regular_file(prefix.Path() + "/share/doc/waveplayer/copyright"));
    ASSERT_TRUE(fs::is_regular_file(installed));

    ExpectPlaysAsTheBuiltProgram(installed);
}

// The packages that CPack builds from this tree, by their package names.
std::map<std::string, std::string> BuildPackages(const TempDir& out) {
    RunResult pack = RunProgram(CPACK_COMMAND_PATH,
                                {"--config", BUILD_DIR "/CPackConfig.cmake", "-B", out.Path()});
    EXPECT_EQ(pack.exitStatus, 0) << pack.output;
    std::map<std::string, std::string> debs;
    for (const auto& entry : fs::directory_iterator(out.Path())) {
        if (entry.path().extension() == ".deb") {
            debs[DebField(entry.path().string(), "Package")] = entry.path().string();
        }
    }
    return debs;
}

bool PackagingToolsMissing() {
    return std::string(DPKG_DEB).empty() || std::string(DPKG_SHLIBDEPS).empty();
}

TEST(PackageTest, DebHoldsTheProgramItsManualPageItsChangelogAndItsCopyright) {
    if (PackagingToolsMissing()) {
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (Debian's dpkg-dev) are needed to build "
                        "and read the package";
    }
    TempDir out;
    std::map<std::string, std::string> debs = BuildPackages(out);
    ASSERT_EQ(debs.count("waveplayer"), 1u);
    const std::string deb = debs["waveplayer"];

    EXPECT_EQ(DebField(deb, "Version"), WAVEPLAYER_VERSION);
    EXPECT_EQ(fs::path(deb).filename(), "waveplayer_" + DebField(deb, "Version") + "_" +
                                            DebField(deb, "Architecture") + ".deb");
    // Only dpkg-shlibdeps writes versioned dependencies: on the C library, and on the C++
    // runtime that the decoder modules load (the program links in its own).
    const std::string depends = DebField(deb, "Depends");
    for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libasound2 (>= "}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }
    // libavcodec comes only with the codecs package, which the program does without.
    EXPECT_EQ(depends.find("libav"), std::string::npos) << depends;
    EXPECT_EQ(DebField(deb, "Recommends"), "waveplayer-codecs");

    const std::map<std::string, std::string> modes = DebModes(deb);
    EXPECT_EQ(modes.count("./usr/bin/waveplayer"), 1u);
    EXPECT_EQ(modes.count("./usr/share/man/man1/waveplayer.1.gz"), 1u);
    EXPECT_EQ(modes.count("./usr/share/doc/waveplayer/changelog.gz"), 1u);
    const std::string copyrightPath = "./usr/share/doc/waveplayer/copyright";
    ASSERT_EQ(modes.count(copyrightPath), 1u);
    EXPECT_EQ(modes.at(copyrightPath), "-rw-r--r--");

    TempDir unpacked;
    RunResult extract = RunProgram(DPKG_DEB, {"--extract", deb, unpacked.Path()});
    ASSERT_EQ(extract.exitStatus, 0) << extract.output;
    const std::string copyright = AsText(ReadFile(unpacked.Path() + "/" + copyrightPath));
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u)
        << copyright;
    EXPECT_NE(copyright.find("\n\n" + ExpectedCopyrightStanza()), std::string::npos) << copyright;

    // The packed program runs on the libraries its dependencies name.
    ExpectPlaysAsTheBuiltProgram(unpacked.Path() + "/usr/bin/waveplayer");
}

TEST(PackageTest, DebPassesLintianWithoutErrors) {
    if (PackagingToolsMissing() || std::string(LINTIAN).empty()) {
        GTEST_SKIP() << "lintian, and dpkg-deb and dpkg-shlibdeps (Debian's dpkg-dev), are "
                        "needed to build the package and check it";
    }
    TempDir out;
    std::map<std::string, std::string> debs = BuildPackages(out);
    ASSERT_EQ(debs.count("waveplayer"), 1u);
    const std::string deb = debs["waveplayer"];
    // Errors fail the check, and lintian names each one on standard output.
    RunResult lint = RunProgram(LINTIAN, {"--fail-on", "error", deb});
    EXPECT_EQ(lint.exitStatus, 0) << lint.output;
}

// A G.722 file, which only the codecs module plays.
std::string G722Wave(const TempDir& dir) {
    return dir.Write(
        "g722.wav",
        Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x028F, 1, 16000, 4, 1, 8000, {}})),
                             Chunk("fact", Le32(1600)), Chunk("data", Bytes(1600, 0x55))})));
}

TEST(PackageTest, CodecsDebHoldsTheModuleForTheProgramBesideIt) {
    if (PackagingToolsMissing()) {
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (Debian's dpkg-dev) are needed to build "
                        "and read the package";
    }
    TempDir out;
    std::map<std::string, std::string> debs = BuildPackages(out);
    if (debs.count("waveplayer-codecs") == 0) {
        GTEST_SKIP() << "the codecs module is not built: libavcodec-dev and libavutil-dev are "
                        "not installed";
    }
    ASSERT_EQ(debs.count("waveplayer"), 1u);
    const std::string codecs = debs["waveplayer-codecs"];
    const std::string depends = DebField(codecs, "Depends");
    for (const std::string needed :
         {"waveplayer (= " WAVEPLAYER_VERSION ")", "libavcodec", "libavutil", "libc6 (>= "}) {
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
    }

    TempDir root;
    ASSERT_EQ(RunProgram(DPKG_DEB, {"--extract", debs["waveplayer"], root.Path()}).exitStatus, 0);
    TempDir files;
    const std::string wave = G722Wave(files);
    const std::string program = root.Path() + "/usr/bin/waveplayer";
    // The program alone reports the file as a format it cannot name, and says what to install.
    Played alone = PlayCaptured(program, wave);
    EXPECT_EQ(alone.run.output.find("ACM format"), std::string::npos) << alone.run.output;
    EXPECT_NE(alone.run.output.find("duration"), std::string::npos) << alone.run.output;
    EXPECT_TRUE(alone.capture.empty());

    ASSERT_EQ(RunProgram(DPKG_DEB, {"--extract", codecs, root.Path()}).exitStatus, 0);
    Played both = PlayCaptured(program, wave);
    EXPECT_NE(both.run.output.find("ACM format\t\t: G.722\n"), std::string::npos)
        << both.run.output;
    EXPECT_FALSE(both.capture.empty());
    const std::string copyright =
        AsText(ReadFile(root.Path() + "/usr/share/doc/waveplayer-codecs/copyright"));
    EXPECT_NE(copyright.find("libavcodec"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find(ExpectedCopyrightStanza()), std::string::npos) << copyright;

    if (std::string(LINTIAN).empty()) return;
    RunResult lint = RunProgram(LINTIAN, {codecs});
    EXPECT_EQ(lint.exitStatus, 0) << lint.output;
    EXPECT_EQ(lint.output, "") << lint.output;
}

}  // namespace
}  // namespace wavetest
