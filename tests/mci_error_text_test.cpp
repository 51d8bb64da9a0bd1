// The texts of the media commands' error numbers: one of its own for every number the
// commands return, none for any other, the detail of a failure after it, and never a byte
// written past the room given.
#include "mci_error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "mci.h"

namespace wavetest {
namespace {

const MCIERROR kDefinedErrors[] = {
    MCIERR_INVALID_DEVICE_ID,
    MCIERR_UNRECOGNIZED_KEYWORD,
    MCIERR_UNRECOGNIZED_COMMAND,
    MCIERR_HARDWARE,
    MCIERR_INVALID_DEVICE_NAME,
    MCIERR_OUT_OF_MEMORY,
    MCIERR_MISSING_COMMAND_STRING,
    MCIERR_PARAM_OVERFLOW,
    MCIERR_MISSING_STRING_ARGUMENT,
    MCIERR_BAD_INTEGER,
    MCIERR_INTERNAL,
    MCIERR_MISSING_PARAMETER,
    MCIERR_FILE_NOT_FOUND,
    MCIERR_OUTOFRANGE,
    MCIERR_DEVICE_TYPE_REQUIRED,
    MCIERR_DUPLICATE_ALIAS,
    MCIERR_MISSING_DEVICE_NAME,
    MCIERR_BAD_TIME_FORMAT,
    MCIERR_NO_CLOSING_QUOTE,
    MCIERR_DUPLICATE_FLAGS,
    MCIERR_INVALID_FILE,
    MCIERR_WAVE_OUTPUTSUNSUITABLE,
    MCIERR_FILE_READ,
};

TEST(MciErrorTextTest, EveryErrorNumberHasATextOfItsOwn) {
    std::set<std::string> texts;
    for (MCIERROR error : kDefinedErrors) {
        SCOPED_TRACE(error);
        char text[256];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(error, text, sizeof text), TRUE);
        const void* end = std::memchr(text, '\0', sizeof text);
        EXPECT_NE(end, nullptr);
        if (end == nullptr) continue;
        EXPECT_GT(std::strlen(text), 0u);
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
        EXPECT_STREQ(text, "");
    }
}

TEST(MciErrorTextTest, ATextIsCutToTheRoomGiven) {
    char whole[256];
    ASSERT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, whole, sizeof whole), TRUE);
    const std::size_t length = std::strlen(whole);
    ASSERT_GT(length, 4u);
    for (UINT size : {UINT{1}, UINT{5}, static_cast<UINT>(length), static_cast<UINT>(length + 1)}) {
        SCOPED_TRACE(size);
        char text[260];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, text, size), TRUE);
        EXPECT_EQ(std::string(text), std::string(whole, size - 1));
        EXPECT_EQ(text[size], 'x') << "written past the room given";
    }
}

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
    for (UINT size : {UINT{1}, static_cast<UINT>(std::strlen(plain) + 1),
                      static_cast<UINT>(std::strlen(plain) + 2), static_cast<UINT>(whole.size()),
                      static_cast<UINT>(whole.size() + 1), UINT{256}}) {
        SCOPED_TRACE(size);
        char text[260];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(ComposeMciErrorText(MCIERR_HARDWARE, detail, text, size), TRUE);
        EXPECT_EQ(std::string(text), whole.substr(0, size - 1));
        EXPECT_EQ(text[size], 'x') << "written past the room given";
    }
}

TEST(MciErrorTextTest, ADetailGivesNoTextToANumberWithoutOne) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ComposeMciErrorText(MCIERROR{999}, "a detail", text, sizeof text), FALSE);
    EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace wavetest
