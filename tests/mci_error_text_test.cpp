// The texts of the media commands' error numbers: one of its own for every number the
// commands return, none for any other, the detail of a failure after it, and never a byte
// written past the room given.
#include "mci_error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "mci.h"

namespace wavetest {
namespace {

// Reads the source tree while the test runs, so the tree must still be where WAVEPLAYER_SOURCE_DIR
// says. A file that cannot be opened gives an empty string.
std::string SourceText(const std::string& file) {
    std::ifstream in(std::string(WAVEPLAYER_SOURCE_DIR) + "/platform/linux/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every error number that Send can return, by its name: each one that the parser or the
// interpreter names in its sources, with its number from the header that defines it.
std::map<std::string, MCIERROR> ErrorsSendCanReturn() {
    std::map<std::string, MCIERROR> numbers;
    const std::string header = SourceText("include/mci.h");
    // Matches only this exact spelling, on which the header's definitions must agree. The first
    // group is the name and the second the offset: a definition ending in "MCIERR_BASE + 7;" gives
    // MCIERR_BASE + 7.
    const std::regex defined(R"(constexpr MCIERROR (MCIERR_\w+) = MCIERR_BASE \+ (\d+);)");
    for (std::sregex_iterator at(header.begin(), header.end(), defined), end; at != end; ++at)
        numbers[(*at)[1]] = MCIERR_BASE + static_cast<MCIERROR>(std::stoul((*at)[2]));
    std::map<std::string, MCIERROR> returned;
    // Takes every mention of a name, even one in a comment, so a number counts as returned once
    // either source names it.
    const std::regex named(R"(\bMCIERR_\w+)");
    for (const char* file : {"mci_command.cpp", "mci_interpreter.cpp"}) {
        // Kept in a variable because the regex iterator points into the string and a temporary
        // would be gone.
        const std::string source = SourceText(file);
        for (std::sregex_iterator at(source.begin(), source.end(), named), end; at != end; ++at) {
            const std::string name = at->str();
            EXPECT_EQ(numbers.count(name), 1u) << name << " in " << file << " has no number";
            // Looking up an unknown name with [] would add it with the number 0, so it is reported
            // above and left out here.
            if (numbers.count(name) != 0) returned[name] = numbers[name];
        }
    }
    return returned;
}

TEST(MciErrorTextTest, EveryErrorNumberThatSendCanReturnHasATextOfItsOwn) {
    const std::map<std::string, MCIERROR> errors = ErrorsSendCanReturn();
    // With no errors found the loop below would check nothing and pass.
    ASSERT_FALSE(errors.empty()) << "the sources were not read";
    std::set<std::string> texts;
    for (const auto& [name, error] : errors) {
        SCOPED_TRACE(name);
        char text[256];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(error, text, sizeof text), TRUE);
        // The search stays inside the array; strlen is called only once a terminating zero is
        // known to be there.
        const void* end = std::memchr(text, '\0', sizeof text);
        EXPECT_NE(end, nullptr);
        if (end == nullptr) continue;
        EXPECT_GT(std::strlen(text), 0u);
        // insert reports false in second when the set already holds the text, which shows two
        // numbers sharing one.
        EXPECT_TRUE(texts.insert(text).second) << "the same text as another number: " << text;
    }
}

TEST(MciErrorTextTest, AnyOtherNumberHasNoText) {
    for (MCIERROR error :
         {MCIERROR{0}, MCIERR_BASE, MCIERR_BASE + 2, MCIERROR{999}, ~MCIERROR{0}}) {
        SCOPED_TRACE(error);
        char text[16];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(error, text, sizeof text), FALSE);
        // A refusal still writes the terminating zero, so the caller never prints what was in the
        // buffer before.
        EXPECT_STREQ(text, "");
    }
}

TEST(MciErrorTextTest, ATextIsCutToTheRoomGiven) {
    char whole[256];
    ASSERT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, whole, sizeof whole), TRUE);
    const std::size_t length = std::strlen(whole);
    ASSERT_GT(length, 4u);
    // Room for the zero alone, for four characters, for all but the last character, and for the
    // whole text. The check above, that the text is longer than 4, makes the size 5 a true cut or
    // a bare miss.
    for (UINT size : {UINT{1}, UINT{5}, static_cast<UINT>(length), static_cast<UINT>(length + 1)}) {
        SCOPED_TRACE(size);
        // Larger than any size tried, so that text[size] is always inside the array.
        char text[260];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, text, size), TRUE);
        EXPECT_EQ(std::string(text), std::string(whole, size - 1));
        EXPECT_EQ(text[size], 'x') << "written past the room given";
    }
}

// No room and no buffer both answer FALSE even for a number that has a text.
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
    // The cuts fall at the seams: the zero alone, the plain text without its colon, the text with
    // the colon, all but the last character, an exact fit, and a room of 256.
    for (UINT size : {UINT{1}, static_cast<UINT>(std::strlen(plain) + 1),
                      static_cast<UINT>(std::strlen(plain) + 2), static_cast<UINT>(whole.size()),
                      static_cast<UINT>(whole.size() + 1), UINT{256}}) {
        SCOPED_TRACE(size);
        char text[260];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(ComposeMciErrorText(MCIERR_HARDWARE, detail, text, size), TRUE);
        // substr stops at the end of the string, so a room larger than needed expects the whole
        // text.
        EXPECT_EQ(std::string(text), whole.substr(0, size - 1));
        EXPECT_EQ(text[size], 'x') << "written past the room given";
    }
}

// The detail is dropped along with the text: an unknown number gives FALSE and an empty string,
// not the detail alone.
TEST(MciErrorTextTest, ADetailGivesNoTextToANumberWithoutOne) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ComposeMciErrorText(MCIERROR{999}, "a detail", text, sizeof text), FALSE);
    EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace wavetest
