// waveplayer.exe, the 32-bit Windows program: what it links against, and how it runs under
// Wine next to the Linux build on the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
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
         {"mmioOpenA", "mmioDescend", "mmioAscend", "mmioRead", "mmioSeek", "mmioClose",
          "mciSendStringA", "mciGetErrorStringA"}},
        {"MSACM32.DLL", {"acmFormatTagDetailsA", "acmFormatDetailsA"}},
        {"KERNEL32.DLL",
         {"Sleep", "GetTickCount", "GetConsoleOutputCP", "SetConsoleOutputCP",
          "SetConsoleCtrlHandler"}},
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

// Every run has a HOME whose .asoundrc sends ALSA's default device, which Wine plays through
// too, into a capture file. Without a usable sound output Wine's waveaudio device opens and
// plays, but its position never moves: only the player's guard against a position that stays
// put for 30 s ends the wait. The time limit turns a wait that never ends into a failure.
constexpr std::chrono::seconds kStallGuard{30};
constexpr std::chrono::seconds kRunLimit{60};
// A short file ends in a few seconds where Wine can play.
constexpr std::chrono::seconds kSoundCheckLimit{30};

// `debugChannels` is WINEDEBUG: by default Wine's own messages are left out, and stderr holds
// the program's and the ALSA library's.
Invocation UnderWine(const std::vector<std::string>& arguments, const CaptureHome& home,
                     const std::string& debugChannels = "-all") {
    std::vector<std::string> wineArguments{kWindowsExe};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    // Wine reads the Unix command line in the locale's encoding, so a UTF-8 name needs a
    // UTF-8 locale to reach the program whole.
    std::map<std::string, std::string> environment = home.Environment();
    environment.insert(
        {{"WINEPREFIX", kWinePrefix}, {"WINEDEBUG", debugChannels}, {"LC_ALL", "C.UTF-8"}});
    return {kWine, wineArguments, environment};
}

// A run's error stream, for the message of a failing test.
std::string ErrorsOf(const std::string& which, const BoundedRun& run) {
    if (run.errors.empty()) return "stderr of " + which + ": empty\n";
    std::string text = "stderr of " + which + ":\n" + run.errors;
    if (text.back() != '\n') text += '\n';
    return text;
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
    // Its PCM converter describes a format that the Linux device refuses to play, and the
    // system's waveaudio device then plays it.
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

// What the run under Wine plays.
enum class Plays {
    // A PCM file that both builds play: each capture holds every frame of it.
    EveryFrame,
    Nothing,
    // A compressed file, decoded by each platform's own codec; one that only Windows plays; or
    // one that Wine's device does not play.
    Unchecked,
};

constexpr char kCaseFile[] = "case.wav";
// Longer than the 256 characters of the open command with the folder in front, shorter than
// the 260 of a Windows path.
const std::string kLongName = std::string(200, 'n') + ".wav";

struct WineCase {
    const char* name;
    Bytes file;  // written to `path`, unless empty
    OnWindows difference;
    Plays plays;
    // The path given, in the file's folder: the file, or a missing file or the folder itself,
    // or null for a run without any argument.
    const char* path = kCaseFile;
};

void PrintTo(const WineCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes Compressed(const Format& format, std::uint32_t frames, std::size_t dataSize) {
    return Riff("WAVE", Concat({Fmt(format), Fact(frames), Chunk("data", Bytes(dataSize, 0))}));
}
Format WithCbSize(const Format& format) {
    Format out = format;
    out.extra = Le16(0);
    return out;
}

const Format kImaAdpcm{0x0011, 1, 22050, 4, 512, 11100, Words({2, 1017})};
const Format kMsAdpcm{0x0002, 1, 22050, 4, 512, 11155, MsAdpcmExtra(1012)};
const Format kGsm610{0x0031, 1, 8000, 0, 65, 1625, Words({2, 320})};

// A file whose download stopped early: it holds the first `keptBytes` of its data chunk, whose
// header still claims all of `frames` (16-bit stereo, 4 bytes each).
Bytes CutShort(std::uint32_t frames, std::size_t keptBytes) {
    Bytes file = PcmWave({}, frames);
    file.resize(file.size() - (std::size_t{frames} * 4 - keptBytes));
    return file;
}

// A whole file whose data chunk claims `claimedSize` bytes.
Bytes DataClaiming(Bytes file, std::uint32_t claimedSize) {
    const std::string id = "data";
    auto at = std::search(file.begin(), file.end(), id.begin(), id.end()) + 4;
    const Bytes size = Le32(claimedSize);
    std::copy(size.begin(), size.end(), at);
    return file;
}

const WineCase kWineCases[] = {
    {"NoArgument", {}, OnWindows::Same, Plays::Nothing, nullptr},
    {"MissingPath", {}, OnWindows::Same, Plays::Nothing, "missing.wav"},
    {"Folder", {}, OnWindows::Same, Plays::Nothing, "."},
    {"NotRiff", Bytes{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}, OnWindows::Same,
     Plays::Nothing},
    {"NoDataChunk", Riff("WAVE", Fmt({})), OnWindows::Same, Plays::Nothing},
    // Past the 65,553 bytes that are kept, the format chunk is still read to its stated end.
    {"FmtPastWhatIsKeptCutShort",
     Riff("WAVE", ChunkClaiming("fmt ", 65554, LongestFmtContents({}))), OnWindows::Same,
     Plays::Nothing},
    {"FormTypeInLowerCase", Riff("wave", Concat({Fmt({}), Chunk("data", Bytes(400))})),
     OnWindows::Same, Plays::Nothing},
    {"OddFmtChunkPadded",
     Riff("WAVE",
          Concat({Chunk("fmt ", Concat({FmtContents({}), Bytes(1)})), Chunk("data", Bytes(400))})),
     OnWindows::Same, Plays::EveryFrame},

    // A second and a half: the wait polls more than once.
    {"Pcm16Stereo", PcmWave({}, 66150), OnWindows::Same, Plays::EveryFrame},
    {"Pcm8MonoOddDataSize", PcmWave({1, 1, 8000, 8}, 801), OnWindows::Same, Plays::EveryFrame},
    {"Pcm24Stereo", PcmWave({1, 2, 48000, 24}, 480), OnWindows::Same, Plays::EveryFrame},
    {"PcmWithCbSize", PcmWave(WithCbSize({1, 2, 22050, 16}), 220), OnWindows::Same,
     Plays::EveryFrame},
    {"PcmOneFrame", PcmWave({}, 1), OnWindows::Same, Plays::EveryFrame},
    {"PathWithSpaces", PcmWave({}, 100), OnWindows::Same, Plays::EveryFrame, "a b c.wav"},
    {"PathLongerThanTheCommandBuffer", PcmWave({}, 100), OnWindows::Same, Plays::EveryFrame,
     kLongName.c_str()},
    // The program's code page is UTF-8, so any name comes through the command line whole.
    {"NonAsciiName", PcmWave({}, 100), OnWindows::Same, Plays::EveryFrame, "ünïcødé 音楽.wav"},
    // The data chunk claims more than the file holds: 4,000 of 17,640 bytes, and nearly 4 GiB.
    {"CutShort", CutShort(4410, 4000), OnWindows::Same, Plays::EveryFrame},
    // Wine's device plays none of a data chunk this long: its position stays at 0 until the
    // stall guard ends the run.
    {"DataClaimsNearly4GiB", DataClaiming(PcmWave({}, 1000), 0xFFFFFFF0), OnWindows::Same,
     Plays::Unchecked},
    {"ALaw", Compressed(WithCbSize({0x0006, 1, 8000, 8}), 400, 400), OnWindows::Same,
     Plays::Unchecked},
    {"MuLaw", Compressed(WithCbSize({0x0007, 1, 8000, 8}), 400, 400), OnWindows::Same,
     Plays::Unchecked},
    {"ImaAdpcm", Compressed(kImaAdpcm, 1017, 512), OnWindows::Same, Plays::Unchecked},
    {"MsAdpcm", Compressed(kMsAdpcm, 1012, 512), OnWindows::Same, Plays::Unchecked},
    {"Gsm610", Compressed(kGsm610, 320, 65), OnWindows::Same, Plays::Unchecked},
    {"UnknownTag", Compressed(WithCbSize({0x1234, 1, 8000, 8}), 10, 10), OnWindows::Same,
     Plays::Nothing},

    // Windows plays these through its audio engine, not through a compression driver, so its
    // compression manager has no name for their tags.
    {"IeeeFloat", Compressed(WithCbSize({0x0003, 2, 44100, 32}), 50, 400), OnWindows::NoFormatName,
     Plays::Nothing},
    {"ExtensiblePcm", PcmWave({0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 0x0001)}, 100),
     OnWindows::NoFormatName, Plays::Nothing},
    // Wine's PCM converter describes only 8, 16 and 24-bit samples, one or two channels, and
    // the usual sample rates.
    {"Pcm32Bit", PcmWave({1, 1, 96000, 32}, 100), OnWindows::NoAttributes, Plays::Nothing},
    {"PcmSixChannels", PcmWave({1, 6, 48000, 16}, 100), OnWindows::NoAttributes, Plays::Nothing},
    {"PcmOneHertz", PcmWave({1, 1, 1, 8}, 3), OnWindows::NoAttributes, Plays::Nothing},
    // ...and it describes a PCM block from its channels and sample size alone, where the Linux
    // device refuses an alignment that contradicts them.
    {"PcmAlignmentContradictsSampleSize", PcmWave({1, 2, 44100, 16, 3}, 100),
     OnWindows::AlsoAttributes, Plays::Unchecked},
};

// Wine's mixer plays whole periods, so a busy machine may leave silence before or after the
// file's frames in the capture (seen here: 882 zero samples after a 200-sample file).
bool HoldsFramesInSilence(const std::vector<int>& captured, const std::vector<int>& frames) {
    auto start = std::search(captured.begin(), captured.end(), frames.begin(), frames.end());
    if (start == captured.end()) return false;
    auto silent = [](int sample) { return sample == 0; };
    return std::all_of(captured.begin(), start, silent) &&
           std::all_of(start + static_cast<std::ptrdiff_t>(frames.size()), captured.end(), silent);
}

class WineTest : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = WhyNoWine(); !why.empty()) GTEST_SKIP() << why;
    }
};

// ctest runs this before every other run under Wine, which waits for it: when Wine cannot
// play at all, this one test says why, and the cases do not each wait out their limit.
TEST_F(WineTest, SoundCheckPlaysAShortFileIntoTheCapture) {
    TempDir dir;
    const std::string file = dir.Write("check.wav", PcmWave({}, 4410));
    CaptureHome home;
    // With Wine's own errors on stderr too.
    BoundedRun run = RunBounded(UnderWine({file}, home, "fixme-all"), kSoundCheckLimit);
    const std::string why = "\n" + ErrorsOf("the run, with Wine's own errors", run);
    ASSERT_FALSE(run.killed) << "Wine did not end the run in " << kSoundCheckLimit.count() << " s"
                             << why;
    ASSERT_EQ(run.exitStatus, 0) << run.output << why;
    EXPECT_TRUE(HoldsFramesInSilence(DecodedFrames(home.CapturePath()), DecodedFrames(file)))
        << "the capture does not hold the file's frames; a PulseAudio server that ALSA can reach "
           "would take its default device"
        << why;
}

class WineRunTest : public WineTest, public testing::WithParamInterface<WineCase> {};

TEST_P(WineRunTest, PrintsAndPlaysWhatTheLinuxBuildDoes) {
    const WineCase& c = GetParam();
    TempDir dir;
    std::string file = c.path != nullptr ? dir.Path() + "/" + c.path : "";
    if (!c.file.empty()) dir.Write(c.path, c.file);
    // The same Unix path for both: Wine reads a path from the root as one on the drive it maps
    // to the Unix root, so both runs print it alike.
    std::vector<std::string> arguments;
    if (c.path != nullptr) arguments = {file, "ignored-second-argument"};
    CaptureHome linuxHome;
    CaptureHome windowsHome;
    BoundedRun onLinux = RunBounded(Waveplayer(arguments, linuxHome.Environment()), kRunLimit);
    BoundedRun onWindows = RunBounded(UnderWine(arguments, windowsHome), kRunLimit);
    SCOPED_TRACE(ErrorsOf("the run under Wine", onWindows) + ErrorsOf("the Linux run", onLinux));
    ASSERT_FALSE(onLinux.killed) << "the Linux run did not end";
    ASSERT_FALSE(onWindows.killed) << "the run under Wine did not end";

    EXPECT_EQ(WithoutAcmWords(FromWindowsLineBreaks(onWindows.output)),
              ExpectedOnWindows(onLinux.output, c.difference))
        << "Linux printed:\n"
        << onLinux.output;
    EXPECT_EQ(onWindows.exitStatus, onLinux.exitStatus);

    if (c.plays == Plays::EveryFrame) {
        int fileChannels = 0;
        std::vector<int> frames = DecodedFrames(file, &fileChannels);
        ASSERT_FALSE(frames.empty());
        for (const CaptureHome* home : {&linuxHome, &windowsHome}) {
            SCOPED_TRACE(home == &linuxHome ? "Linux" : "Windows");
            int channels = 0;
            std::vector<int> captured = DecodedFrames(home->CapturePath(), &channels);
            EXPECT_EQ(channels, fileChannels);
            if (home == &linuxHome) {
                EXPECT_EQ(captured.size(), frames.size());
                EXPECT_TRUE(captured == frames) << "the captured frames differ from the file's";
            } else {
                EXPECT_TRUE(HoldsFramesInSilence(captured, frames))
                    << "the capture does not hold the file's frames, and silence around them";
            }
        }
    } else if (c.plays == Plays::Nothing) {
        EXPECT_TRUE(DecodedFrames(windowsHome.CapturePath()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WineRunTest, testing::ValuesIn(kWineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run under Wine, and how long it waited: from the waiting line on its standard output to
// "Done". Wine's start-up and ending, which a busy machine stretches by seconds, are left out.
struct TimedWait {
    BoundedRun run;
    std::optional<std::chrono::milliseconds> waited;  // none when the wait did not end
};

TimedWait RunTimingTheWait(const Invocation& invocation) {
    const std::string waitingLine = "Waiting for end of file..";
    TimedWait timed;
    WatchedRun watched(invocation, kRunLimit);
    if (watched.ReadUntil(waitingLine)) {
        const WatchedRun::Clock::time_point waitBegan = WatchedRun::Clock::now();
        if (watched.ReadUntil(waitingLine + "Done")) {
            timed.waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                WatchedRun::Clock::now() - waitBegan);
        }
    }
    timed.run = watched.Finish();
    return timed;
}

// How a run under Wine ends when the device's own position cannot say so.
class WineEndTest : public WineTest {};

// The device plays every byte the data chunk claims, and its position stops where the file
// does, short of its length; the run ends once the frames that the report gave have played.
TEST_F(WineEndTest, CutShortFileEndsWithinASecondOfItsFrames) {
    TempDir dir;
    const std::string file = dir.Write("cut.wav", CutShort(4410, 4000));
    const std::chrono::milliseconds held{23};  // its 1,000 frames at 44.1 kHz
    CaptureHome home;
    TimedWait timed = RunTimingTheWait(UnderWine({file}, home));
    SCOPED_TRACE(ErrorsOf("the run under Wine", timed.run));
    ASSERT_FALSE(timed.run.killed) << "the run did not end:\n" << timed.run.output;
    ASSERT_TRUE(timed.waited.has_value()) << timed.run.output;
    EXPECT_LE(timed.waited->count(), (held + std::chrono::seconds(1)).count())
        << "milliseconds from the waiting line to Done";
    EXPECT_EQ(timed.run.exitStatus, 0);
}

// No card: Wine's device opens and plays, and its position stays at 0.
TEST_F(WineEndTest, RunWithoutASoundOutputEndsWithinTheStallGuard) {
    TempDir dir;
    const std::string file = dir.Write("second.wav", PcmWave({}, 44100));
    const std::string noCard = "type hw card 42";
    CaptureHome linuxHome(noCard);
    CaptureHome windowsHome(noCard);
    BoundedRun onLinux = RunBounded(Waveplayer({file}, linuxHome.Environment()), kRunLimit);
    TimedWait onWindows = RunTimingTheWait(UnderWine({file}, windowsHome));
    SCOPED_TRACE(ErrorsOf("the run under Wine", onWindows.run));
    ASSERT_FALSE(onWindows.run.killed) << "the run did not end:\n" << onWindows.run.output;
    ASSERT_TRUE(onWindows.waited.has_value()) << onWindows.run.output;
    // The guard counts from the first look at the position, and looks twice a second.
    EXPECT_LE(onWindows.waited->count(),
              std::chrono::milliseconds(kStallGuard + std::chrono::seconds(3)).count())
        << "milliseconds from the waiting line to Done";
    EXPECT_EQ(WithoutAcmWords(FromWindowsLineBreaks(onWindows.run.output)),
              ExpectedOnWindows(onLinux.output, OnWindows::Same))
        << "Linux printed:\n"
        << onLinux.output;
    EXPECT_EQ(onWindows.run.exitStatus, onLinux.exitStatus);
}

}  // namespace
}  // namespace wavetest
