// Why a run played nothing, through the whole program: standard output and the exit status
// are those of a run without the reason, and the reason is one line on stderr. A run that
// plays what the file holds, however short, says nothing there.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

constexpr std::chrono::seconds kLimit{30};

// The line that the player prints when Play fails on the output.
const std::string kCannotPlay =
    "cannot start playing: the sound output cannot be opened, or has failed: ";
// ...and when the output opens but takes no form of the frames.
const std::string kUnsuitable =
    "cannot start playing: no sound output can play the file's encoding: ";

struct ReasonCase {
    const char* name;
    // ~/.asoundrc; empty sends the default device to a capture file.
    std::string asoundrc;
    // When not empty, ALSA's whole configuration, in place of its own files.
    std::string alsaConfig;
    Bytes wave;
    std::string block;  // the information block as printed
    // What the one line on stderr says, with {home} for the run's HOME; empty when there is
    // none.
    std::string reason;
    std::size_t heard;  // frames that reach the capture
    // When not empty, the device to which the capture hands the frames on, in place of the
    // null device.
    std::string slave = "";
};

const std::string kOneSecondBlock =
    InformationBlock("0h 0min 1s (1.000 s)", "PCM", "44.100 kHz, 16 Bit, Stereo");

const ReasonCase kCases[] = {
    {"Plays", "", "", PcmWave({}, 44100), kOneSecondBlock, "", 44100},
    // Half a second held of the two the data chunk claims: no failure.
    {"CutShort", "", "",
     Riff("WAVE", Concat({Chunk("fmt ", FmtContents({})),
                          ChunkClaiming("data", 2 * 44100 * 4, Bytes(22050 * 4, 0x11))})),
     InformationBlock("0h 0min 0s (0.500 s)", "PCM", "44.100 kHz, 16 Bit, Stereo"), "", 22050},
    {"NoSoundCard", "pcm.!default { type hw card 99 }\n", "", PcmWave({}, 44100), kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": Invalid argument", 0},
    {"NoDefaultDevice", "", "pcm.null { type null }\n", PcmWave({}, 44100), kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": No such file or directory", 0},
    // The file and the line, and what is wrong there, as ALSA's parser tells them.
    {"BrokenAsoundrc", "pcm.!default { type pulse\n", "", PcmWave({}, 44100), kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": ALSA's configuration cannot be read: "
                   "{home}/.asoundrc, line 2: Unexpected char",
     0},
    {"AsoundrcWithAStrayBrace", "# the default device\npcm.!default { type null }\n}\n", "",
     PcmWave({}, 44100), kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": ALSA's configuration cannot be read: "
                   "{home}/.asoundrc, line 3: Unexpected }",
     0},
    {"AsoundrcIncludesAMissingFile", "</nowhere/waveplayer-test.conf>\n", "", PcmWave({}, 44100),
     kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": ALSA's configuration cannot be read: "
                   "{home}/.asoundrc, line 1: cannot access file /nowhere/waveplayer-test.conf",
     0},
    {"BrokenAlsaConfigPath", "", "pcm.!default {\n    type null\n    slave {\n", PcmWave({}, 44100),
     kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": ALSA's configuration cannot be read: "
                   "{home}/alsa.conf, line 4: Unexpected char",
     0},
    {"MissingAlsaDevice", "pcm.!default { type plug slave.pcm \"hw:5\" }\n", "", PcmWave({}, 44100),
     kOneSecondBlock,
     kCannotPlay + "cannot open ALSA device \"default\": No such file or directory", 0},
    // Played at the rate it offers, the file would run at the wrong speed.
    {"OnlyAnotherRate", "", "", PcmWave({}, 44100), kOneSecondBlock,
     kUnsuitable + "ALSA device \"default\" cannot play at 44100 Hz: Invalid argument", 0,
     "type share slave { pcm \"null\" rate 48000 format S16_LE channels 2 } bindings [ 0 1 ]"},
    {"NoSampleTypeThatCarriesTheFrames", "", "", PcmWave({}, 44100), kOneSecondBlock,
     kUnsuitable + "ALSA device \"default\" takes none of the sample types that can carry the "
                   "frames",
     0, "type mulaw slave { pcm \"null\" format S16_LE }"},
    // The header's rate is half the stream's: the device is not opened, and says why.
    {"DecoderFindsAnotherRate", "", "",
     [] {
         Mp3Stream halfRate = kMp3Sine;
         halfRate.rate = 22050;
         return Mp3Wave(halfRate, halfRate.frames);
     }(),
     InformationBlock("0h 0min 0s (0.136 s)", "MPEG Layer-3", "22.050 kHz, Stereo"),
     "cannot open the device: no sound output can play the file's encoding: its decoder finds "
     "its data at 44100 Hz, not the 22050 Hz its header gives",
     0},
};

void PrintTo(const ReasonCase& c, std::ostream* out) {
    *out << c.name;
}

class ReasonTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonTest, OneLineOnStderrAndStandardOutputAsItIs) {
    const ReasonCase& c = GetParam();
    CaptureHome home;
    std::map<std::string, std::string> environment = home.Environment();
    if (!c.asoundrc.empty()) home.Write(".asoundrc", c.asoundrc);
    if (!c.slave.empty()) home.CaptureThrough(c.slave);
    if (!c.alsaConfig.empty())
        environment["ALSA_CONFIG_PATH"] = home.Write("alsa.conf", c.alsaConfig);
    std::string path = home.Write("case.wav", c.wave);

    BoundedRun run = RunBounded(Waveplayer({path}, environment), kLimit);
    EXPECT_FALSE(run.killed) << "still running after " << kLimit.count() << " s";
    EXPECT_EQ(run.output, PlayedOutput(path, c.block));
    EXPECT_EQ(run.exitStatus, 0);
    std::string reason = c.reason;
    for (std::size_t at; (at = reason.find("{home}")) != std::string::npos;)
        reason.replace(at, 6, home.Path());
    EXPECT_EQ(run.errors, reason.empty() ? "" : ReasonLine(path, reason));
    int channels = 0;
    std::size_t samples = DecodedFrames(home.CapturePath(), &channels).size();
    EXPECT_EQ(channels > 0 ? samples / channels : 0, c.heard);
}

INSTANTIATE_TEST_SUITE_P(Runs, ReasonTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReasonCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wavetest
