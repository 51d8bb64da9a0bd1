// The texts of the media commands' error numbers: one of its own for every number the
// commands return, none for any other, the detail of a failure after it, and never a byte
// written past the room given. The numbers that the commands return are shown by a table of
// commands, each sent through an interpreter, and the number it must give.
#include "mci_error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mci.h"
#include "mci_interpreter.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

// Commands name the files of the test's folder after "@/": a wave file, a text, a wave file
// of an encoding that no source plays, and a name that nothing has.
const char* const kOpenTone = "open \"@/tone.wav\" type waveaudio alias a";

// The open command still answers 0 with this fault in place. The failure shows only when play
// needs the output, which the table expects as MCIERR_HARDWARE.
void Refuses(Recording& r) {
    r.opensAtAll = false;
}
// The same play command must then answer MCIERR_WAVE_OUTPUTSUNSUITABLE, which keeps an output that
// refuses the sample types apart from one that does not open.
void TakesNoType(Recording& r) {
    r.refused = {SampleType::U8,  SampleType::S16,     SampleType::S24Packed,
                 SampleType::S32, SampleType::Float32, SampleType::Float64};
}

// An aggregate filled by position, so a row that sets a fault must also write out the reply size
// before it.
struct CommandCase {
    const char* name;
    std::vector<std::string> before;  // each one answered with 0
    std::string command;
    MCIERROR error;
    // Room for the reply of the last command alone; those in `before` are given 64 whatever stands
    // here.
    UINT replySize = 64;
    void (*fault)(Recording&) = nullptr;  // how the device's sound output behaves
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. Without it a failing case is printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

// The rows serve twice: each runs as a test, and their non-zero numbers feed
// ErrorsTheFaceCanReturn. A row with a new number therefore also demands a text for that number.
const CommandCase kCommandCases[] = {
    {"Opens", {}, kOpenTone, 0},
    {"PlaysAndStops", {kOpenTone, "play a"}, "stop a", 0},
    {"Empty", {}, "", MCIERR_MISSING_COMMAND_STRING},
    {"Blank", {}, " \t ", MCIERR_MISSING_COMMAND_STRING},
    {"UnknownVerb", {}, "record a", MCIERR_UNRECOGNIZED_COMMAND},
    {"QuotedVerb", {}, "\"play\" a", MCIERR_UNRECOGNIZED_COMMAND},
    {"NoClosingQuote", {}, "open \"@/tone.wav type waveaudio alias a", MCIERR_NO_CLOSING_QUOTE},
    {"UnknownWord",
     {},
     "open \"@/tone.wav\" type waveaudio alias a shareable",
     MCIERR_UNRECOGNIZED_KEYWORD},
    {"WordAfterTheAlias", {kOpenTone}, "play a now", MCIERR_UNRECOGNIZED_KEYWORD},
    {"NoType", {}, "open \"@/tone.wav\" alias a", MCIERR_DEVICE_TYPE_REQUIRED},
    {"AnotherType", {}, "open \"@/tone.wav\" type cdaudio alias a", MCIERR_INVALID_DEVICE_NAME},
    {"TypeWithoutItsName", {}, "open \"@/tone.wav\" alias a type", MCIERR_MISSING_STRING_ARGUMENT},
    {"OpenWithoutAFile", {}, "open", MCIERR_MISSING_STRING_ARGUMENT},
    {"NoAlias", {}, "open \"@/tone.wav\" type waveaudio", MCIERR_MISSING_PARAMETER},
    {"StatusOfNothing", {kOpenTone}, "status a", MCIERR_MISSING_PARAMETER},
    {"TypeTwice",
     {},
     "open \"@/tone.wav\" type waveaudio type waveaudio alias a",
     MCIERR_DUPLICATE_FLAGS},
    {"NoDeviceName", {}, "play", MCIERR_MISSING_DEVICE_NAME},
    {"NoDeviceByThatAlias", {}, "play a", MCIERR_INVALID_DEVICE_ID},
    {"AliasTaken", {kOpenTone}, kOpenTone, MCIERR_DUPLICATE_ALIAS},
    {"OutputOfAnotherDevice", {kOpenTone}, "set a output 2", MCIERR_OUTOFRANGE},
    {"OutputNotANumber", {kOpenTone}, "set a output two", MCIERR_BAD_INTEGER},
    {"OutputBeyondAnyNumber", {kOpenTone}, "set a output 4294967296", MCIERR_BAD_INTEGER},
    {"UnknownTimeFormat", {kOpenTone}, "set a time format frames", MCIERR_BAD_TIME_FORMAT},
    // 3000 frames need five bytes with the terminating zero.
    {"ReplyTooLong",
     {kOpenTone, "set a time format samples"},
     "status a length",
     MCIERR_PARAM_OVERFLOW,
     4},
    {"MissingFile", {}, "open \"@/missing.wav\" type waveaudio alias a", MCIERR_FILE_NOT_FOUND},
    {"NotAWaveFile", {}, "open \"@/notes.txt\" type waveaudio alias a", MCIERR_INVALID_FILE},
    {"UnknownEncoding",
     {},
     "open \"@/odd.wav\" type waveaudio alias a",
     MCIERR_WAVE_OUTPUTSUNSUITABLE},
    {"OutputTakesNoType", {kOpenTone}, "play a", MCIERR_WAVE_OUTPUTSUNSUITABLE, 64, TakesNoType},
    {"OutputDoesNotOpen", {kOpenTone}, "play a", MCIERR_HARDWARE, 64, Refuses},
};

// Each case on devices of its own, in a folder of its own.
struct Interpreted {
    // Members are built in the order they are declared: the recording needs the clock, and the
    // interpreter needs both. Moving one above what it uses would hand on an object not yet built.
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    MciInterpreter interpreter{RecordingOpener(recording), WaveDeviceLimits{}, time};
    TempDir dir;

    Interpreted() {
        dir.Write("tone.wav", PcmWave({}, 3000));
        dir.Write("notes.txt", std::string("plain text"));
        // Unlike notes.txt, this must pass as a wave file, so that open fails on the encoding and
        // not with MCIERR_INVALID_FILE.
        dir.Write("odd.wav", Wave({Fmt({0x1234, 1, 8000, 8}), Fact(4), Chunk("data", Bytes(4))}));
    }

    // Takes the command by value because it rewrites it before sending.
    MCIERROR Send(std::string command, UINT replySize) {
        // Only the "@" is replaced and the slash stays, so "@/tone.wav" becomes the folder's path
        // followed by "/tone.wav".
        for (std::size_t at = command.find("@/"); at != std::string::npos;
             at = command.find("@/", at))
            command.replace(at, 1, dir.Path());
        // One byte more than the interpreter is told of. With a reply size of 4, bytes 0 to 3 are
        // the room and byte 4 must still hold '#' afterwards.
        std::vector<char> reply(replySize + 1, '#');
        const MCIERROR result = interpreter.Send(command.c_str(), reply.data(), replySize);
        EXPECT_EQ(reply[replySize], '#') << "written past the room given";
        return result;
    }
};

class MciErrorNumberTest : public testing::TestWithParam<CommandCase> {};

TEST_P(MciErrorNumberTest, TheCommandGivesItsNumber) {
    const CommandCase& c = GetParam();
    Interpreted run;
    // Set before any command goes out, so that the fault is in place by the time play reaches the
    // output.
    if (c.fault != nullptr) c.fault(*run.recording);
    // A preparing command that fails ends the case here, since the number of the last command
    // would then prove nothing.
    for (const std::string& command : c.before)
        ASSERT_EQ(run.Send(command, 64), 0u) << command;
    EXPECT_EQ(run.Send(c.command, c.replySize), c.error) << c.command;
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Commands, MciErrorNumberTest, testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Kept by hand: a new DeviceError has to be added here, or the tests of the texts do not take its
// number into account.
const DeviceError kDeviceErrors[] = {
    DeviceError::None,
    DeviceError::FileNotFound,
    DeviceError::NotWave,
    DeviceError::UnplayableEncoding,
    DeviceError::OutOfMemory,
    DeviceError::OutputUnavailable,
    DeviceError::OutputUnsuitable,
    DeviceError::OutputFailed,
    DeviceError::FileCutShort,
};

// Every error number that the face can return: each one a command of the table gives, each one
// that a device's error is given as, and the one for a fault inside the interpreter.
std::set<MCIERROR> ErrorsTheFaceCanReturn() {
    // Put in by hand because no row of the table gives it. Being a set, it holds a number once
    // even where both a command and a device error lead to it.
    std::set<MCIERROR> errors{MCIERR_INTERNAL};
    for (const CommandCase& c : kCommandCases)
        if (c.error != 0) errors.insert(c.error);
    for (DeviceError error : kDeviceErrors)
        if (ToMciError(error) != 0) errors.insert(ToMciError(error));
    return errors;
}

TEST(MciErrorTextTest, EveryErrorNumberThatTheFaceCanReturnHasATextOfItsOwn) {
    std::set<std::string> texts;
    for (MCIERROR error : ErrorsTheFaceCanReturn()) {
        SCOPED_TRACE(error);
        char text[256];
        // Filled with a byte other than zero, so that a terminator found below was written by the
        // call.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(error, text, sizeof text), TRUE);
        const void* end = std::memchr(text, '\0', sizeof text);
        EXPECT_NE(end, nullptr);
        // EXPECT_NE does not leave the loop, and strlen on an unterminated array would read past
        // its end.
        if (end == nullptr) continue;
        EXPECT_GT(std::strlen(text), 0u);
        // insert reports false in `second` when the text is already there, which is how two
        // numbers sharing a text are found.
        EXPECT_TRUE(texts.insert(text).second) << "the same text as another number: " << text;
    }
}

// The converse of the test before it: together they hold the numbers with a text and the numbers
// that can be returned to be the same set, within the range scanned here.
TEST(MciErrorTextTest, EveryNumberWithATextIsOneThatTheFaceCanReturn) {
    const std::set<MCIERROR> errors = ErrorsTheFaceCanReturn();
    // Runs from 0 up to MCIERR_BASE + 1023; a text given to a number above that would go
    // unnoticed.
    for (MCIERROR error = 0; error < MCIERR_BASE + 1024; ++error) {
        char text[256];
        if (mciGetErrorStringA(error, text, sizeof text) == TRUE) {
            EXPECT_EQ(errors.count(error), 1u)
                << error << " has a text, yet the face never returns it";
        }
    }
}

TEST(MciErrorTextTest, AnyOtherNumberHasNoText) {
    // A braced list in a range-for needs one type throughout, hence MCIERROR{0} and not a bare 0.
    // The values take in success, the base itself and the number with all bits set.
    for (MCIERROR error :
         {MCIERROR{0}, MCIERR_BASE, MCIERR_BASE + 2, MCIERROR{999}, ~MCIERROR{0}}) {
        SCOPED_TRACE(error);
        char text[16];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(error, text, sizeof text), FALSE);
        // A number without a text still has its buffer written: the 'x' bytes must give way to an
        // empty string.
        EXPECT_STREQ(text, "");
    }
}

TEST(MciErrorTextTest, ATextIsCutToTheRoomGiven) {
    char whole[256];
    ASSERT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, whole, sizeof whole), TRUE);
    const std::size_t length = std::strlen(whole);
    // The size 5 below expects four characters of text, so the whole must have more than four for
    // that to be a cut.
    ASSERT_GT(length, 4u);
    // The terminator counts as part of the room: size 1 leaves an empty string, 5 leaves four
    // characters, `length` drops the last character, and `length + 1` is the first size to hold
    // everything.
    for (UINT size : {UINT{1}, UINT{5}, static_cast<UINT>(length), static_cast<UINT>(length + 1)}) {
        SCOPED_TRACE(size);
        // Larger than `whole`, so that text[size] is inside the array even for the longest text
        // that `whole` can hold.
        char text[260];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, text, size), TRUE);
        EXPECT_EQ(std::string(text), std::string(whole, size - 1));
        EXPECT_EQ(text[size], 'x') << "written past the room given";
    }
}

// With size 0 not even a terminator fits, so the answer is FALSE and the buffer stays as it was,
// whereas size 1 succeeds with an empty string. A null buffer is refused whatever size is claimed.
TEST(MciErrorTextTest, NoRoomWritesNothing) {
    char text[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, text, 0), FALSE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, nullptr, 16), FALSE);
}

TEST(MciErrorTextTest, ADetailFollowsTheTextAndIsCutToTheRoomGiven) {
    char plain[256];
    ASSERT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, plain, sizeof plain), TRUE);
    const std::string detail = "cannot open ALSA device \"default\": No such file or directory";
    const std::string whole = std::string(plain) + ": " + detail;
    // The sizes sit on the seams: terminator only, the plain text exactly, the plain text and the
    // colon, one byte short of the whole, the whole exactly, and a full 256.
    for (UINT size : {UINT{1}, static_cast<UINT>(std::strlen(plain) + 1),
                      static_cast<UINT>(std::strlen(plain) + 2), static_cast<UINT>(whole.size()),
                      static_cast<UINT>(whole.size() + 1), UINT{256}}) {
        SCOPED_TRACE(size);
        char text[260];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(ComposeMciErrorText(MCIERR_HARDWARE, detail, text, size), TRUE);
        // substr stops at the end of the string, so a size with room to spare simply expects the
        // whole text.
        EXPECT_EQ(std::string(text), whole.substr(0, size - 1));
        EXPECT_EQ(text[size], 'x') << "written past the room given";
    }
}

// The detail only ever extends a text: for 999 the result is FALSE and an empty string, just as
// without a detail.
TEST(MciErrorTextTest, ADetailGivesNoTextToANumberWithoutOne) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ComposeMciErrorText(MCIERROR{999}, "a detail", text, sizeof text), FALSE);
    EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace wavetest
