// The user's ALSA files that are read without ALSA, and those left to ALSA's own parser.
#include "plain_default.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One row pairs the whole text of an ALSA file with the answer expected for it; the name becomes
// part of the test's name.
struct PlainCase {
    const char* name;
    const char* text;
    // Unsaid and an empty optional are different answers: the first is a reading that found no
    // default device set, the second is no reading at all.
    std::optional<UserDefault> expected;  // nothing: left to ALSA's parser
};

// A row's outcome turns on small differences: a lone "type null" gives Other, but "type hw card 1"
// adds a setting and gives nothing. Likewise a file with only a ctl entry is Unsaid, while one
// defining pcm.mine gives nothing. In the Escape row the C++ literal leaves a single backslash
// inside the quotes.
const PlainCase kCases[] = {
    {"ServerPluginCompound", "pcm.!default { type pulse }\n", UserDefault::ServerPlugin},
    {"PipeWireWithControl",
     "# PipeWire\npcm.!default {\n    type pipewire\n}\nctl.!default {\n    type pipewire\n}\n",
     UserDefault::ServerPlugin},
    {"NamedDevice", "pcm.!default \"pulse\"\n", UserDefault::ServerPlugin},
    {"WithoutOverrideAndWithSeparators", "pcm.default = { type = \"pulse\"; };\n",
     UserDefault::ServerPlugin},
    {"OtherNamedDevice", "pcm.!default 'hw:1'\n", UserDefault::Other},
    {"NullDevice", "pcm.!default { type null }", UserDefault::Other},
    {"ControlAlone", "ctl.!default { type pulse }\n", UserDefault::Unsaid},
    {"CommentsAlone", "# nothing here\n\n", UserDefault::Unsaid},
    {"Empty", "", UserDefault::Unsaid},
    {"MoreThanAType", "pcm.!default { type file slave.pcm \"null\" file \"/tmp/x\" }\n",
     std::nullopt},
    {"CardOfItsOwn", "pcm.!default { type hw card 1 }\n", std::nullopt},
    {"TwoDefinitions", "pcm.!default { type pulse }\npcm.!default { type null }\n", std::nullopt},
    {"OtherDevices", "pcm.mine { type pulse }\n", std::nullopt},
    {"Nested", "pcm { !default { type pulse } }\n", std::nullopt},
    {"Include", "<confdir:pcm/default.conf>\npcm.!default { type pulse }\n", std::nullopt},
    {"Hook", "@hooks [ ]\n", std::nullopt},
    {"Unclosed", "pcm.!default { type pulse\n", std::nullopt},
    {"UnclosedQuote", "pcm.!default \"pulse\n", std::nullopt},
    {"Escape", "pcm.!default \"pul\\se\"\n", std::nullopt},
    {"NoValue", "pcm.!default\n", std::nullopt},
};

class PlainDefaultTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainDefaultTest, ReadsOnlyThePlainestFiles) {
    const PlainCase& c = GetParam();
    // An expected nullopt matches only an empty answer, so reading a file that should be left
    // alone fails here too.
    EXPECT_EQ(PlainDefault(c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Files, PlainDefaultTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlainCase>& info) {
                             // GoogleTest needs these names unique within the suite and made of
                             // letters and digits, so a new row's name must be too.
                             return std::string(info.param.name);
                         });

}  // namespace
