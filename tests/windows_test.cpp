// waveplayer.exe, the 32-bit Windows program: what it links against, and how it runs under
// Wine next to the Linux build on the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

const std::string kWindowsExe = WAVEPLAYER_WINDOWS_EXE;
const std::string kWine = WINE_PATH;
const std::string kWinePrefix = WINE_PREFIX_PATH;
const std::string kObjdump = OBJDUMP_PATH;

// Why the Windows program is not at hand, or "" when it is.
std::string WhyNoWindowsExe() {
    if (kWindowsExe.empty()) {
        return "WAVEPLAYER_WINDOWS_EXE is not set; scripts/test sets it after cross-building "
               "waveplayer.exe";
    }
    if (access(kWindowsExe.c_str(), R_OK) != 0) return kWindowsExe + " has not been built";
    return "";
}

// Why the Windows program cannot be run here, or "" when it can.
std::string WhyNoWine() {
    if (std::string why = WhyNoWindowsExe(); !why.empty()) return why;
    if (kWine.empty()) return "wine was not found when the tests were configured";
    if (access((kWinePrefix + "/system.reg").c_str(), R_OK) != 0) {
        return "there is no Wine prefix at " + kWinePrefix +
               "; ctest makes it in its WinePrefix.Make fixture";
    }
    return "";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// objdump's import table, DLL by DLL: "\tDLL Name: X", a heading line, then one line per
// imported function ending in its name, then a blank line.
std::map<std::string, std::set<std::string>> ImportedFunctions(const std::string& dump) {
    std::map<std::string, std::set<std::string>> imports;
    const std::string dllTag = "\tDLL Name: ";
    std::set<std::string>* functions = nullptr;
    for (const std::string& line : Lines(dump)) {
        if (line.rfind(dllTag, 0) == 0) {
            std::string dll = line.substr(dllTag.size());
            for (char& c : dll)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            functions = &imports[dll];
        } else if (line.empty()) {
            functions = nullptr;
        } else if (functions != nullptr && line.find("Member-Name") == std::string::npos) {
            functions->insert(line.substr(line.find_last_of(" \t") + 1));
        }
    }
    return imports;
}

class WindowsProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = WhyNoWindowsExe(); !why.empty()) GTEST_SKIP() << why;
        if (kObjdump.empty()) {
            GTEST_SKIP() << "i686-w64-mingw32-objdump was not found when the tests were configured";
        }
        RunResult run = RunProgram(kObjdump, {"-p", kWindowsExe});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        dump = run.output;
    }
    std::string dump;
};

TEST_F(WindowsProgramTest, IsA32BitConsoleProgram) {
    EXPECT_NE(dump.find("file format pei-i386"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(Windows CUI)"), std::string::npos) << dump;
}

TEST_F(WindowsProgramTest, ImportsOnlySystemDllsAndCallsTheSystemsOwnFunctions) {
    // DLLs that every Windows has; the compiler's own runtime (libstdc++-6.dll,
    // libgcc_s_dw2-1.dll, libwinpthread-1.dll) must be linked in instead.
    const std::set<std::string> systemDlls = {"KERNEL32.DLL", "MSVCRT.DLL", "WINMM.DLL",
                                              "MSACM32.DLL"};
    const std::map<std::string, std::set<std::string>> wanted = {
        {"WINMM.DLL",
         {"mmioOpenA", "mmioDescend", "mmioAscend", "mmioRead", "mmioSeek", "mmioClose"}},
        {"MSACM32.DLL", {"acmFormatTagDetailsA", "acmFormatDetailsA"}},
        {"KERNEL32.DLL", {"Sleep"}},
    };
    std::map<std::string, std::set<std::string>> imports = ImportedFunctions(dump);
    ASSERT_FALSE(imports.empty()) << dump;
    for (const auto& [dll, functions] : imports) {
        EXPECT_EQ(systemDlls.count(dll), 1u) << "imports from " << dll;
    }
    for (const auto& [dll, functions] : wanted) {
        for (const std::string& function : functions) {
            EXPECT_EQ(imports[dll].count(function), 1u) << dll << " " << function;
        }
    }
}

// A HOME whose .asoundrc sends ALSA's default device, which Wine plays through, into a wave
// file. Without a usable sound output Wine's waveaudio device opens and plays, but its
// position never moves and the wait would never end.
class SoundCapture {
  public:
    SoundCapture() {
        home_.Write(".asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" +
                                     CapturePath() + "\" format \"wav\" }\n");
    }
    std::string CapturePath() const { return home_.Path() + "/OUT.wav"; }
    const std::string& Home() const { return home_.Path(); }

  private:
    TempDir home_;
};

RunResult RunUnderWine(const std::vector<std::string>& arguments, const SoundCapture& capture) {
    std::vector<std::string> wineArguments{kWindowsExe};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    return RunProgram(
        kWine, wineArguments,
        {{"HOME", capture.Home()}, {"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", "-all"}});
}

// The Windows C runtime writes a line break as CR LF on standard output.
std::string FromWindowsLineBreaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

const std::string kFormatLine = "ACM format\t\t: ";
const std::string kAttributesLine = "ACM attributes\t\t: ";
const std::string kOwnWords = "(the platform's own words)";

// The format name and description are each platform's own words ("44.100 kHz, 16 Bit, Stereo"
// here, "44100 Hz; 16 bits; Stereo" from Wine's drivers); only that some words are given is
// compared.
std::string WithoutAcmWords(const std::string& output) {
    std::string out;
    for (const std::string& line : Lines(output)) {
        bool named = false;
        for (const std::string& prefix : {kFormatLine, kAttributesLine}) {
            if (line.size() > prefix.size() && line.rfind(prefix, 0) == 0) {
                out += prefix + kOwnWords + "\n";
                named = true;
            }
        }
        if (!named) out += line + "\n";
    }
    return out;
}

// How the Windows run differs from the Linux run on one file.
enum class OnWindows {
    Same,
    // The system's compression manager has no driver for the tag: the report ends after the
    // duration line, and nothing is played.
    NoFormatName,
    // Its PCM converter cannot describe the format: no attributes line, nothing played.
    NoAttributes,
    // Its PCM converter describes a format that the Linux device refuses to play.
    AlsoAttributes,
};

std::string ExpectedOnWindows(const std::string& linuxOutput, OnWindows difference) {
    std::string out;
    for (const std::string& line : Lines(WithoutAcmWords(linuxOutput))) {
        bool isFormat = line.rfind(kFormatLine, 0) == 0;
        bool isAttributes = line.rfind(kAttributesLine, 0) == 0;
        if (difference == OnWindows::NoFormatName && (isFormat || isAttributes)) continue;
        if (difference == OnWindows::NoAttributes && isAttributes) continue;
        out += line + "\n";
        if (difference == OnWindows::AlsoAttributes && isFormat) {
            out += kAttributesLine + kOwnWords + "\n";
        }
    }
    return out;
}

struct WineCase {
    const char* name;
    // The file the run is given, or, when `noArgument`, none at all.
    Bytes file;
    OnWindows difference = OnWindows::Same;
    bool noArgument = false;
    // A path that does not exist, or the folder itself, in place of the file.
    const char* pathInFolder = nullptr;
};

void PrintTo(const WineCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes Fmt(const Format& format) {
    return Chunk("fmt ", FmtContents(format));
}
Bytes Fact(std::uint32_t frames) {
    return Chunk("fact", Le32(frames));
}
Bytes Compressed(const Format& format, std::uint32_t frames, std::size_t dataSize) {
    return Riff("WAVE", Concat({Fmt(format), Fact(frames), Chunk("data", Bytes(dataSize, 0))}));
}
Format WithCbSize(const Format& format) {
    Format out = format;
    out.extra = Le16(0);
    return out;
}

const Format kImaAdpcm{0x0011, 1, 22050, 4, 512, 11100, Concat({Le16(2), Le16(1017)})};
// A MS ADPCM block: 32 bytes of extra, 1012 frames per block, the seven standard coefficient
// pairs.
const Format kMsAdpcm{0x0002,
                      1,
                      22050,
                      4,
                      512,
                      11155,
                      Concat({Le16(32), Le16(1012), Le16(7), Le16(256), Le16(0), Le16(512),
                              Le16(0xFF00), Le16(0), Le16(0), Le16(192), Le16(64), Le16(240),
                              Le16(0), Le16(460), Le16(0xFF30), Le16(392), Le16(0xFF18)})};
const Format kGsm610{0x0031, 1, 8000, 0, 65, 1625, Concat({Le16(2), Le16(320)})};

const WineCase kWineCases[] = {
    {"NoArgument", {}, OnWindows::Same, true},
    {"MissingPath", {}, OnWindows::Same, false, "missing.wav"},
    {"Folder", {}, OnWindows::Same, false, "."},
    {"NotRiff", Bytes{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}},
    {"NoDataChunk", Riff("WAVE", Fmt({}))},

    {"Pcm16Stereo", PcmWave({}, 441)},
    {"Pcm8MonoOddDataSize", PcmWave({1, 1, 8000, 8}, 801)},
    {"Pcm24Stereo", PcmWave({1, 2, 48000, 24}, 480)},
    {"PcmWithCbSize", PcmWave(WithCbSize({1, 2, 22050, 16}), 220)},
    {"ALaw", Compressed(WithCbSize({0x0006, 1, 8000, 8}), 400, 400)},
    {"MuLaw", Compressed(WithCbSize({0x0007, 1, 8000, 8}), 400, 400)},
    {"ImaAdpcm", Compressed(kImaAdpcm, 1017, 512)},
    {"MsAdpcm", Compressed(kMsAdpcm, 1012, 512)},
    {"Gsm610", Compressed(kGsm610, 320, 65)},
    {"UnknownTag", Compressed(WithCbSize({0x1234, 1, 8000, 8}), 10, 10), OnWindows::Same},

    // Windows plays these through its audio engine, not through a compression driver, so its
    // compression manager has no name for their tags.
    {"IeeeFloat", Compressed(WithCbSize({0x0003, 2, 44100, 32}), 50, 400), OnWindows::NoFormatName},
    {"ExtensiblePcm", PcmWave({0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 0x0001)}, 100),
     OnWindows::NoFormatName},
    // Wine's PCM converter describes only 8, 16 and 24-bit samples, one or two channels, and
    // the usual sample rates.
    {"Pcm32Bit", PcmWave({1, 1, 96000, 32}, 100), OnWindows::NoAttributes},
    {"PcmSixChannels", PcmWave({1, 6, 48000, 16}, 100), OnWindows::NoAttributes},
    {"PcmOneHertz", PcmWave({1, 1, 1, 8}, 3), OnWindows::NoAttributes},
    // ...and it describes a PCM block from its channels and sample size alone, where the Linux
    // device refuses an alignment that contradicts them.
    {"PcmAlignmentContradictsSampleSize", PcmWave({1, 2, 44100, 16, 3}, 100),
     OnWindows::AlsoAttributes},
};

class WineRunTest : public testing::TestWithParam<WineCase> {
  protected:
    void SetUp() override {
        if (std::string why = WhyNoWine(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(WineRunTest, PrintsWhatTheLinuxBuildPrints) {
    const WineCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments;
    if (c.pathInFolder != nullptr) {
        arguments = {dir.Path() + "/" + c.pathInFolder, "ignored-second-argument"};
    } else if (!c.noArgument) {
        // The same Unix path for both: Wine reads a path from the root as one on the drive it
        // maps to the Unix root, so both runs print it alike.
        arguments = {dir.Write("case.wav", c.file)};
    }
    SoundCapture linuxCapture;
    SoundCapture windowsCapture;
    RunResult onLinux = RunWaveplayer(arguments, {{"HOME", linuxCapture.Home()}});
    RunResult onWindows = RunUnderWine(arguments, windowsCapture);

    EXPECT_EQ(WithoutAcmWords(FromWindowsLineBreaks(onWindows.output)),
              ExpectedOnWindows(onLinux.output, c.difference))
        << "Linux printed:\n"
        << onLinux.output;
    EXPECT_EQ(onWindows.exitStatus, onLinux.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Files, WineRunTest, testing::ValuesIn(kWineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
