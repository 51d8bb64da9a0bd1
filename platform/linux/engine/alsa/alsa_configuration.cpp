#include "alsa_configuration.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure_text.h"

namespace {

// The messages of the calls that this thread is making, while an AlsaMessages lives.
thread_local std::vector<AlsaMessage>* capture = nullptr;

__attribute__((format(printf, 5, 6))) void Keep(const char*, int, const char* function, int,
                                                const char* format, ...) {
    if (capture == nullptr || format == nullptr) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    try {
        capture->push_back({function != nullptr ? function : "", text});
    } catch (...) {
        // A message lost to a lack of memory leaves the reason line with ALSA's error code.
    }
}

// Starts with `prefix`, and then the rest of `text` is in `rest`.
bool Follows(const std::string& text, const char* prefix, std::string& rest) {
    const std::size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) != 0) return false;
    rest = text.substr(length);
    return true;
}

// A parse error as the parser gives it, "NAME:LINE:COLUMN:WHAT", where NAME is the name of the
// input (often none, or "_toplevel_"); the line, and what is wrong there.
bool ParseError(const std::string& text, std::string& line, std::string& what) {
    const std::size_t first = text.find(':');
    if (first == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str() + first + 1, &end, 10);
    if (end == text.c_str() + first + 1 || *end != ':') return false;
    const char* column = end + 1;
    std::strtoul(column, &end, 10);
    if (end == column || *end != ':') return false;
    line = std::to_string(number);
    what = end + 1;
    return !what.empty();
}

// Why the configuration cannot be read, from what ALSA said while it was read and `error`, what
// the read returned: the file and the line, and what is wrong there in ALSA's own words, or the
// error's text where ALSA said none. Empty when the read succeeded and no file was missing.
std::string ConfigurationFault(const AlsaLibrary& alsa, const std::vector<AlsaMessage>& said,
                               int error) {
    std::string file;
    std::string line;
    std::string what;
    std::string missing;
    for (const AlsaMessage& message : said) {
        std::string rest;
        const std::size_t corrupted = message.text.find(" may be old or corrupted");
        if (corrupted != std::string::npos) {
            file = message.text.substr(0, corrupted);
        } else if (Follows(message.text, "Cannot access file ", rest)) {
            missing = Text(FailureText::CannotAccessFile, {rest});
        } else if (message.function == "_snd_config_load_with_include" && line.empty()) {
            ParseError(message.text, line, what);
        }
    }
    // A file that cannot be opened says more than the parser's code for it.
    if (!missing.empty()) what = missing;
    if (error >= 0 && missing.empty()) return {};
    std::string fault = Text(FailureText::ConfigurationCannotBeRead) + ": ";
    if (!file.empty()) fault += file + (line.empty() ? ": " : ", ");
    if (!line.empty()) fault += "line " + line + ": ";
    return fault + (what.empty() ? alsa.strerror(error) : what);
}

}  // namespace

AlsaMessages::AlsaMessages(const AlsaLibrary& alsa) : outer_(capture) {
    SilenceAlsa(alsa);
    capture = &said_;
}

AlsaMessages::~AlsaMessages() {
    capture = outer_;
}

void SilenceAlsa(const AlsaLibrary& alsa) {
    static const bool silenced = (alsa.lib_error_set_handler(Keep), true);
    static_cast<void>(silenced);
}

int ReadAlsaConfiguration(const AlsaLibrary& alsa, std::string& fault) {
    AlsaMessages messages(alsa);
    const int result = alsa.config_update();
    fault = ConfigurationFault(alsa, messages.Said(), result);
    return result;
}
