// The media command strings: how the interpreter reads a table of texts, good and bad, and
// what the commands answer on a device that is opened but not played.
#include "mci_command.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mci.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

// Fields left at their defaults count only in a row whose error is 0, where the test still
// compares them: "play myplayer" therefore also demands an empty path. A fault row can stop after
// its error number, since the rest is not looked at.
struct ParseCase {
    const char* text;
    MCIERROR error;
    MciVerb verb = MciVerb::Play;
    const char* alias = "";
    const char* path = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. The quotes keep blank commands such as the one of spaces and a tab visible in a
// failure message.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << '\'' << c.text << '\'';
}

// Aliases are expected in lower case however they were typed, so "MyPlayer" comes back as
// "myplayer". The number rows sit on both sides of the 32-bit limit: 4294967295 is read,
// 4294967296 is MCIERR_BAD_INTEGER.
const ParseCase kParseCases[] = {
    // The commands the player sends.
    {"open \"/music/a b.wav\" type waveaudio alias myplayer", 0, MciVerb::Open, "myplayer",
     "/music/a b.wav"},
    {"set myplayer time format samples", 0, MciVerb::SetTimeFormat, "myplayer"},
    {"set myplayer output 4294967295", 0, MciVerb::SetOutput, "myplayer"},
    {"seek myplayer to start", 0, MciVerb::SeekToStart, "myplayer"},
    {"play myplayer", 0, MciVerb::Play, "myplayer"},
    {"status myplayer length", 0, MciVerb::Status, "myplayer"},
    {"status myplayer position", 0, MciVerb::Status, "myplayer"},
    {"stop myplayer", 0, MciVerb::Stop, "myplayer"},
    {"close myplayer", 0, MciVerb::Close, "myplayer"},
    // Spelling that the same commands may have.
    {"OPEN \"x.wav\" ALIAS Player TYPE WaveAudio", 0, MciVerb::Open, "player", "x.wav"},
    {"open plain.wav type waveaudio alias p", 0, MciVerb::Open, "p", "plain.wav"},
    {"open \"\" type waveaudio alias p", 0, MciVerb::Open, "p", ""},
    {"  play\tMyPlayer  ", 0, MciVerb::Play, "myplayer"},
    {"set p time format milliseconds", 0, MciVerb::SetTimeFormat, "p"},
    {"set p time format ms", 0, MciVerb::SetTimeFormat, "p"},
    {"set p output 0", 0, MciVerb::SetOutput, "p"},
    {"open \"a\"b\" TYPE WaveAudio ALIAS P", 0, MciVerb::Open, "p", "a\"b"},
    {"open \"x\" type waveaudio alias ", MCIERR_MISSING_STRING_ARGUMENT},
    // A double quote inside a path is read only before the tail in its one spelling.
    {"open \"a\"b\" alias p type waveaudio", MCIERR_UNRECOGNIZED_KEYWORD},
    {"open \"a\"b\"  type waveaudio alias p", MCIERR_UNRECOGNIZED_KEYWORD},
    {"open \"a\"b\" type waveaudio alias \"p\"", MCIERR_MISSING_STRING_ARGUMENT},
    {"open \"a\"b\" type waveaudio alias p q", MCIERR_UNRECOGNIZED_KEYWORD},
    {"open \"a\"b\" type waveaudio alias p alias q", MCIERR_DUPLICATE_FLAGS},
    {"open \"a\"b\" type waveaudio alias p type waveaudio", MCIERR_DUPLICATE_FLAGS},
    // Faults.
    {"", MCIERR_MISSING_COMMAND_STRING},
    {" \t ", MCIERR_MISSING_COMMAND_STRING},
    {"pause myplayer", MCIERR_UNRECOGNIZED_COMMAND},
    {"\"play\" myplayer", MCIERR_UNRECOGNIZED_COMMAND},
    {"play", MCIERR_MISSING_DEVICE_NAME},
    {"play \"myplayer\"", MCIERR_MISSING_DEVICE_NAME},
    {"play myplayer wait", MCIERR_UNRECOGNIZED_KEYWORD},
    {"open", MCIERR_MISSING_STRING_ARGUMENT},
    {"open \"x.wav type waveaudio alias p", MCIERR_NO_CLOSING_QUOTE},
    {"open \"x\"y type waveaudio alias p", MCIERR_UNRECOGNIZED_KEYWORD},
    // A quoted word ends at white space: one that runs into the next word is no word at all.
    {"open \"x\"type waveaudio alias p", MCIERR_UNRECOGNIZED_KEYWORD},
    {"\"play\"myplayer", MCIERR_UNRECOGNIZED_KEYWORD},
    {"open \"x\" type cdaudio alias p", MCIERR_INVALID_DEVICE_NAME},
    {"open \"x\" type", MCIERR_MISSING_STRING_ARGUMENT},
    {"open \"x\" alias p", MCIERR_DEVICE_TYPE_REQUIRED},
    {"open \"x\" type waveaudio", MCIERR_MISSING_PARAMETER},
    {"open \"x\" type waveaudio alias", MCIERR_MISSING_STRING_ARGUMENT},
    {"open \"x\" type waveaudio type waveaudio alias p", MCIERR_DUPLICATE_FLAGS},
    {"open \"x\" type waveaudio alias p alias q", MCIERR_DUPLICATE_FLAGS},
    {"open \"x\" type waveaudio alias p shareable", MCIERR_UNRECOGNIZED_KEYWORD},
    {"set p", MCIERR_MISSING_PARAMETER},
    {"set p volume 5", MCIERR_UNRECOGNIZED_KEYWORD},
    {"set p time samples", MCIERR_UNRECOGNIZED_KEYWORD},
    {"set p time format", MCIERR_MISSING_PARAMETER},
    {"set p time format frames", MCIERR_BAD_TIME_FORMAT},
    {"set p time format samples now", MCIERR_UNRECOGNIZED_KEYWORD},
    {"set p output", MCIERR_MISSING_PARAMETER},
    {"set p output 4294967296", MCIERR_BAD_INTEGER},
    {"set p output -1", MCIERR_BAD_INTEGER},
    {"set p output 12ab", MCIERR_BAD_INTEGER},
    {"seek p", MCIERR_MISSING_PARAMETER},
    {"seek p to end", MCIERR_UNRECOGNIZED_KEYWORD},
    {"seek p start", MCIERR_UNRECOGNIZED_KEYWORD},
    {"status p", MCIERR_MISSING_PARAMETER},
    {"status p mode", MCIERR_UNRECOGNIZED_KEYWORD},
    {"status p length position", MCIERR_UNRECOGNIZED_KEYWORD},
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheCommandOrNamesItsFault) {
    const ParseCase& c = GetParam();
    MciCommand command;
    // A wrong answer ends the case here, so the fields of a command that was not read are not
    // compared.
    ASSERT_EQ(ParseMciCommand(c.text, command), c.error);
    if (c.error != 0) return;
    EXPECT_EQ(command.verb, c.verb);
    EXPECT_EQ(command.alias, c.alias);
    EXPECT_EQ(command.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Commands, ParseTest, testing::ValuesIn(kParseCases));

// The table compares only verb, alias and path; the output number, time format and status item are
// checked here. One command object serves all the calls, and the paired values differ, so a value
// left over from the call before would fail. The parameterized suite is registered as
// Commands/ParseTest, which lets this plain test share the name.
TEST(ParseTest, ReadsTheValuesOfSetAndStatus) {
    MciCommand command;
    ASSERT_EQ(ParseMciCommand("set p output 4294967295", command), 0u);
    // 4294967295 has all 32 bits set, which is the value of WAVE_MAPPER, the default output.
    EXPECT_EQ(command.output, WAVE_MAPPER);
    ASSERT_EQ(ParseMciCommand("set p time format samples", command), 0u);
    EXPECT_EQ(command.timeFormat, MciTimeFormat::Samples);
    ASSERT_EQ(ParseMciCommand("set p time format ms", command), 0u);
    EXPECT_EQ(command.timeFormat, MciTimeFormat::Milliseconds);
    ASSERT_EQ(ParseMciCommand("status p position", command), 0u);
    EXPECT_EQ(command.item, MciStatusItem::Position);
    ASSERT_EQ(ParseMciCommand("status p length", command), 0u);
    EXPECT_EQ(command.item, MciStatusItem::Length);
    // A null pointer gets the same answer as the empty and the blank string in the table.
    EXPECT_EQ(ParseMciCommand(nullptr, command), MCIERR_MISSING_COMMAND_STRING);
}

// File names built to take over the open command the player composes around them: each is
// read back whole as the path, and the device keeps the player's alias.
struct HostileName {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores; the file name itself could not serve.
    const char* label;
    const char* name;
};

// Prints the label because the names hold quotes, tabs and line breaks that would garble a failure
// message.
void PrintTo(const HostileName& c, std::ostream* out) {
    *out << c.label;
}

// The parser has to end the path at the last tail, not the first. AnotherAliasThenTheTail already
// holds the tail's text twice, so the composed command holds it three times, and only the third
// may count; the two before it belong to the path.
const HostileName kHostileNames[] = {
    {"QuotedWord", "say \"hi\".wav"},
    {"OneQuote", "\""},
    {"OnlyQuotes", "\"\"\"\""},
    {"LeadingQuote", "\"a.wav"},
    {"TrailingQuote", "a.wav\""},
    {"TrailingQuoteAndSpace", "a.wav\" "},
    {"Empty", ""},
    {"AnotherAlias", "x.wav\" type waveaudio alias other"},
    {"AnotherAliasInCapitals", "x.wav\" TYPE WaveAudio ALIAS Other"},
    {"AnotherAliasThenTheTail", "x\" type waveaudio alias x\" type waveaudio alias myplayer"},
    {"TheTailItself", "\" type waveaudio alias "},
    {"TheTailWithoutItsSpace", "x\" type waveaudio alias"},
    {"AnotherType", "x.wav\" type cdaudio alias other"},
    {"AliasFirst", "a\" alias other \"b.wav"},
    {"AnotherCommand", "x.wav\" type waveaudio alias other\nclose myplayer"},
    {"CommandWords", "play myplayer type waveaudio alias x"},
    {"Alias", "alias"},
    {"Type", "type"},
    {"OpenCommand", "open \"x.wav\" type waveaudio alias other"},
    {"WhiteSpace", " \t a \" \r\n"},
};

class HostileNameTest : public testing::TestWithParam<HostileName> {};

TEST_P(HostileNameTest, IsReadWholeUnderThePlayersAlias) {
    const std::string name = GetParam().name;
    // This spelling of the tail, type before alias with single spaces, is the one under which a
    // path may hold a double quote. With the alias first, the table expects
    // MCIERR_UNRECOGNIZED_KEYWORD.
    const std::string text = "open \"" + name + "\" type waveaudio alias myplayer";
    MciCommand command;
    ASSERT_EQ(ParseMciCommand(text.c_str(), command), 0u);
    EXPECT_EQ(command.verb, MciVerb::Open);
    // Compared byte for byte: capitals, tabs, line breaks and trailing spaces in the name must
    // survive, though the alias is folded to lower case.
    EXPECT_EQ(command.path, name);
    EXPECT_EQ(command.alias, "myplayer");
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest, testing::ValuesIn(kHostileNames),
                         [](const testing::TestParamInfo<HostileName>& info) {
                             // Without this the tests would be numbered 0, 1, 2 and so on, and a
                             // failure would not tell which kind of name it concerns.
                             return std::string(info.param.label);
                         });

// The commands on the process's own devices. Each test uses aliases of its own, since the
// devices live as long as the process.
std::string Send(const std::string& command, MCIERROR expected, UINT replySize = 64) {
    // A caller's replySize is passed on as it is, so it must not exceed these 64 characters.
    char reply[64];
    // Filled first, so that an empty reply, as seek gives, has to be written by the call and
    // cannot be there by chance.
    std::memset(reply, '#', sizeof reply);
    EXPECT_EQ(mciSendStringA(command.c_str(), reply, replySize, nullptr), expected) << command;
    return replySize > 0 ? std::string(reply) : "";
}

TEST(MciCommandTest, AnOpenedDeviceAnswersInSamplesOrMilliseconds) {
    TempDir dir;
    // 44,100 frames of 16-bit stereo: one second.
    std::string path = dir.Write("second.wav", PcmWave({}, 44100));
    Send("open \"" + path + "\" type waveaudio alias second", 0);
    // A newly opened device counts in milliseconds: 44100 frames at 44100 a second are 1000.
    EXPECT_EQ(Send("status second length", 0), "1000");
    Send("set second time format samples", 0);
    // The alias was opened in lower case; this finds the same device because the parser folds the
    // case.
    EXPECT_EQ(Send("status SECOND length", 0), "44100");
    EXPECT_EQ(Send("status second position", 0), "0");
    EXPECT_EQ(Send("seek second to start", 0), "");
    EXPECT_EQ(Send("set second output 4294967295", 0), "");
    // The number is well formed, so this refusal comes from carrying out the command, unlike
    // 4294967296, which the parser turns down as a bad integer.
    Send("set second output 2", MCIERR_OUTOFRANGE);
    EXPECT_EQ(Send("stop second", 0), "");
    // The alias is still in use, so the second open fails and the first device stays open for the
    // close that follows.
    Send("open \"" + path + "\" type waveaudio alias second", MCIERR_DUPLICATE_ALIAS);
    Send("close second", 0);
    Send("status second length", MCIERR_INVALID_DEVICE_ID);
}

TEST(MciCommandTest, AReplyNeverOverrunsItsBuffer) {
    TempDir dir;
    std::string path = dir.Write("long.wav", PcmWave({1, 1, 8000, 8}, 123456));
    Send("open \"" + path + "\" type waveaudio alias overrun", 0);
    // The sizes tried below rest on this: in samples the length is the frame count, 123456, which
    // has six digits, while a new device would answer in milliseconds.
    Send("set overrun time format samples", 0);
    char reply[8];
    std::memset(reply, '#', sizeof reply);
    // "123456" needs 7 characters with its zero.
    EXPECT_EQ(mciSendStringA("status overrun length", reply, 6, nullptr), MCIERR_PARAM_OVERFLOW);
    // With a room of 6, index 6 is the first byte outside it and must keep its mark, although the
    // array itself goes on to index 7.
    EXPECT_EQ(reply[6], '#');
    EXPECT_EQ(mciSendStringA("status overrun length", reply, 7, nullptr), 0u);
    EXPECT_STREQ(reply, "123456");
    // With no buffer and no room the answer is dropped and the command succeeds; this is not an
    // overflow.
    EXPECT_EQ(mciSendStringA("status overrun length", nullptr, 0, nullptr), 0u);
    // A failed command leaves an empty reply.
    EXPECT_EQ(mciSendStringA("status nobody length", reply, sizeof reply, nullptr),
              MCIERR_INVALID_DEVICE_ID);
    // The buffer held "123456" from the call before, so the failed command must have cleared it.
    EXPECT_STREQ(reply, "");
    // The device would otherwise outlive the test and keep its alias taken.
    Send("close overrun", 0);
}

// Three stages of refusal: no such file, a file that is not a wave file, and a well-formed RIFF
// file whose format the device does not take. Each has its own error number.
TEST(MciCommandTest, OpenFailsOnFilesTheDeviceCannotPlay) {
    TempDir dir;
    const struct {
        std::string path;
        MCIERROR error;
    } cases[] = {
        {dir.Path() + "/missing.wav", MCIERR_FILE_NOT_FOUND},
        {dir.Write("text.wav", std::string("plain text")), MCIERR_INVALID_FILE},
        {dir.Write("tag.wav",
                   Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x1234, 1, 8000, 8})),
                                        Chunk("fact", Le32(4)), Chunk("data", Bytes(4))}))),
         MCIERR_WAVE_OUTPUTSUNSUITABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every case uses the same alias, which works only if a failed open leaves no device
        // behind; otherwise the next one would get MCIERR_DUPLICATE_ALIAS.
        Send("open \"" + c.path + "\" type waveaudio alias refused", c.error);
        Send("status refused length", MCIERR_INVALID_DEVICE_ID);
    }
}

// Each command in the loop is well formed, so the error can come only from the alias. No test in
// this process may open a device called "nobody".
TEST(MciCommandTest, CommandsToNoDeviceFail) {
    for (const char* command : {"play nobody", "stop nobody", "seek nobody to start",
                                "set nobody time format samples", "close nobody"}) {
        Send(command, MCIERR_INVALID_DEVICE_ID);
    }
    // An unknown verb is reported before the alias is looked up, so the missing device does not
    // show.
    Send("jump nobody", MCIERR_UNRECOGNIZED_COMMAND);
}

}  // namespace
}  // namespace wavetest
