// The texts of the media commands' error numbers.
#include "mci_error_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// One row of the table. The number is the key, and the text is a string literal, so a row owns
// nothing that must be freed.
struct ErrorText {
    MCIERROR error;
    const char* text;
    // The device's own error: its detail, where it has one, is the whole text.
    bool ownWords = false;
};

// A number without a row here makes ComposeMciErrorText return FALSE. The search stops at the
// first row that matches, so a second row for a number would not be reached.
const ErrorText kErrorTexts[] = {
    {MCIERR_INVALID_DEVICE_ID, "no device is open under that alias"},
    {MCIERR_UNRECOGNIZED_KEYWORD, "the command holds a word the device does not know"},
    {MCIERR_UNRECOGNIZED_COMMAND, "the device does not know the command"},
    {MCIERR_HARDWARE, "the sound output cannot be opened, or has failed"},
    {MCIERR_INVALID_DEVICE_NAME, "there is no device of that type"},
    {MCIERR_OUT_OF_MEMORY, "not enough memory for the device"},
    {MCIERR_MISSING_COMMAND_STRING, "no command was given"},
    {MCIERR_PARAM_OVERFLOW, "the reply does not fit the room given for it"},
    {MCIERR_MISSING_STRING_ARGUMENT, "a word of the command lacks its value"},
    {MCIERR_BAD_INTEGER, "a number in the command is not a whole number the device takes"},
    {MCIERR_INTERNAL, "the device failed inside itself"},
    {MCIERR_MISSING_PARAMETER, "the command lacks a word it needs"},
    {MCIERR_FILE_NOT_FOUND, "the file cannot be opened"},
    {MCIERR_OUTOFRANGE, "a value in the command is out of range"},
    {MCIERR_DEVICE_TYPE_REQUIRED, "the open command names no device type"},
    {MCIERR_DUPLICATE_ALIAS, "a device is already open under that alias"},
    {MCIERR_MISSING_DEVICE_NAME, "the command names no device"},
    {MCIERR_BAD_TIME_FORMAT, "the device does not know that time format"},
    {MCIERR_NO_CLOSING_QUOTE, "a quoted word has no closing quote"},
    {MCIERR_DUPLICATE_FLAGS, "the command gives a word twice"},
    {MCIERR_INVALID_FILE, "the file is not a wave file the device can read"},
    {MCIERR_WAVE_OUTPUTSUNSUITABLE, "no sound output can play the file's encoding"},
    {MCIERR_FILE_READ, "the file cannot be read"},
    {MCIERR_CUSTOM_DRIVER_BASE, "the file played to its end over damaged data", true},
};

// Appends what of `part` fits before the last byte of `text`, where `length` bytes are used.
void Append(LPSTR text, UINT size, std::size_t& length, const char* part, std::size_t partLength) {
    // Callers pass a size of at least 1 and a length of at most size - 1, so the unsigned
    // subtraction cannot wrap. With size 8 and length 5, room is 2, and the eighth byte stays free
    // for the zero.
    std::size_t room = size - 1 - length;
    std::size_t taken = std::min(partLength, room);
    std::memcpy(text + length, part, taken);
    length += taken;
    // Once the buffer is full, later calls copy nothing and write this same zero again.
    text[length] = '\0';
}

}  // namespace

// A text that is cut still counts as success: MCIERR_FILE_NOT_FOUND with size 12 gives "the file
// ca" and TRUE.
BOOL ComposeMciErrorText(MCIERROR error, const std::string& detail, LPSTR text, UINT size) {
    if (text == nullptr || size == 0) return FALSE;
    // Emptied before the search, so that an unknown number leaves an empty string and not the
    // buffer's old contents.
    text[0] = '\0';
    const ErrorText* found =
        std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                     [error](const ErrorText& entry) { return entry.error == error; });
    if (found == std::end(kErrorTexts)) return FALSE;
    std::size_t length = 0;
    // Without a detail, such a row falls through to its table text.
    if (found->ownWords && !detail.empty()) {
        Append(text, size, length, detail.data(), detail.size());
        return TRUE;
    }
    Append(text, size, length, found->text, std::strlen(found->text));
    if (!detail.empty()) {
        Append(text, size, length, ": ", 2);
        Append(text, size, length, detail.data(), detail.size());
    }
    return TRUE;
}

BOOL mciGetErrorStringA(MCIERROR error, LPSTR text, UINT size) {
    // The detail is a temporary string that lives until the call returns, so passing it by
    // reference is sound.
    return ComposeMciErrorText(error, MciFailureDetail(error), text, size);
}
