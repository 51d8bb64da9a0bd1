#include "plain_default.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The text as ALSA's tokens: words, quoted strings (without their quotes) and the punctuation
// that a plain file uses; nothing when it holds anything else (brackets, escapes, includes).
std::optional<std::vector<std::string>> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
        } else if (c == '#') {
            const std::size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end;
        } else if (c == '{' || c == '}' || c == ';' || c == ',' || c == '=') {
            tokens.emplace_back(1, c);
            ++at;
        } else if (c == '"' || c == '\'') {
            const std::size_t end = text.find(c, at + 1);
            if (end == std::string::npos) return std::nullopt;
            std::string word = text.substr(at + 1, end - at - 1);
            if (word.empty() || word.find_first_of("\\\n{}") != std::string::npos)
                return std::nullopt;
            // Marked as quoted, so that it is never taken for punctuation.
            tokens.push_back("\"" + word);
            at = end + 1;
        } else {
            const std::size_t end = text.find_first_of(" \t\n\r#{};,=\"'[]<>@\\", at);
            if (end == at) return std::nullopt;  // a bracket, an include, a hook, an escape
            tokens.push_back(text.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? text.size() : end;
        }
    }
    return tokens;
}

bool IsPunctuation(const std::string& token) {
    return token.size() == 1 && std::strchr("{};,=", token[0]) != nullptr;
}

// A word or a quoted string, without its quote mark.
std::optional<std::string> Name(const std::string& token) {
    if (token.empty() || IsPunctuation(token)) return std::nullopt;
    return token[0] == '"' ? token.substr(1) : token;
}

}  // namespace

bool IsServerPlugin(const std::string& type) {
    return type == "pulse" || type == "pipewire";
}

std::optional<UserDefault> PlainDefault(const std::string& text) {
    const std::optional<std::vector<std::string>> read = Tokens(text);
    if (!read) return std::nullopt;
    const std::vector<std::string>& tokens = *read;
    std::size_t at = 0;
    const auto next = [&]() -> std::string { return at < tokens.size() ? tokens[at++] : ""; };
    const auto skip = [&](const char* optional) {
        if (at < tokens.size() && tokens[at] == optional) ++at;
    };
    const auto skipSeparator = [&] {
        if (at < tokens.size() && (tokens[at] == ";" || tokens[at] == ",")) ++at;
    };
    std::optional<UserDefault> pcm;
    while (at < tokens.size()) {
        const std::string key = next();
        const bool isPcm = key == "pcm.default" || key == "pcm.!default";
        if (!isPcm && key != "ctl.default" && key != "ctl.!default") return std::nullopt;
        skip("=");
        const std::string value = next();
        std::optional<std::string> device = Name(value);
        if (value == "{") {
            // The one compound form: { type NAME }.
            if (next() != "type") return std::nullopt;
            skip("=");
            device = Name(next());
            if (!device) return std::nullopt;
            skipSeparator();
            if (next() != "}") return std::nullopt;
        }
        if (!device) return std::nullopt;
        skipSeparator();
        if (!isPcm) continue;
        // A second definition merges with the first in ways that ALSA's parser knows.
        if (pcm) return std::nullopt;
        pcm = IsServerPlugin(*device) ? UserDefault::ServerPlugin : UserDefault::Other;
    }
    return pcm.value_or(UserDefault::Unsaid);
}
