#include "mci_command.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether `word` is `keyword`, a word in lower case, without regard to case: compared in
// place, as the player's status looks are read twice a second for the whole play.
bool SameWord(const char* word, std::size_t size, const char* keyword) {
    for (std::size_t i = 0; i < size; ++i, ++keyword) {
        if (*keyword == '\0' || std::tolower(static_cast<unsigned char>(word[i])) !=
                                    static_cast<unsigned char>(*keyword))
            return false;
    }
    return *keyword == '\0';
}

bool SameWord(const std::string& word, const char* keyword) {
    return SameWord(word.data(), word.size(), keyword);
}

// Words split at white space; a word that starts with a double quote runs to the next one.
MCIERROR Tokenize(const char* text, std::vector<Token>& tokens) {
    const char* p = text;
    for (;;) {
        while (IsSpace(*p))
            ++p;
        if (*p == '\0') return 0;
        Token token;
        if (*p == '"') {
            const char* start = ++p;
            while (*p != '\0' && *p != '"')
                ++p;
            if (*p != '"') return MCIERR_NO_CLOSING_QUOTE;
            token.text.assign(start, p);
            token.quoted = true;
            ++p;
            // "a"b would leave it unclear where the word ends.
            if (*p != '\0' && !IsSpace(*p)) return MCIERR_UNRECOGNIZED_KEYWORD;
        } else {
            const char* start = p;
            while (*p != '\0' && !IsSpace(*p))
                ++p;
            token.text.assign(start, p);
        }
        tokens.push_back(std::move(token));
    }
}

// The tail the open command ends with: `open "<path>" type waveaudio alias <name>`. A path
// in that form runs from its opening quote to the last tail in the text, so it may hold
// double quotes and the command's own words. Only the alias follows the real tail, and the
// player's alias holds no double quote, so no later tail can start inside the path: no file
// name can choose the type or the alias.
constexpr char kOpenTail[] = "\" type waveaudio alias ";

// The words of an open command in that form, or false when `text` is in no such form.
bool SplitAtOpenTail(const char* text, std::vector<Token>& tokens, MCIERROR& result) {
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    const char* verb = p;
    while (*p != '\0' && !IsSpace(*p))
        ++p;
    if (!SameWord(verb, static_cast<std::size_t>(p - verb), "open")) return false;
    const std::string verbText(verb, p);
    while (IsSpace(*p))
        ++p;
    if (*p != '"') return false;
    const std::string rest = Lower(p + 1);
    const std::size_t tail = rest.rfind(kOpenTail);
    if (tail == std::string::npos) return false;

    tokens = {{verbText}, {std::string(p + 1, tail), true}};
    for (const char* word : {"type", "waveaudio", "alias"})
        tokens.push_back({word});
    result = Tokenize(p + 1 + tail + std::strlen(kOpenTail), tokens);
    return true;
}

// The words after the verb, taken one at a time.
class TokenStream {
  public:
    explicit TokenStream(const std::vector<Token>& tokens) : tokens_(tokens) {}
    bool AtEnd() const { return next_ == tokens_.size(); }
    const Token* Next() { return AtEnd() ? nullptr : &tokens_[next_++]; }
    // Takes the next word when it is `keyword`.
    bool Accept(const char* keyword) {
        if (AtEnd() || tokens_[next_].quoted || !SameWord(tokens_[next_].text, keyword))
            return false;
        ++next_;
        return true;
    }

  private:
    const std::vector<Token>& tokens_;
    std::size_t next_ = 1;
};

// A device name is a plain word.
MCIERROR ReadAlias(TokenStream& words, std::string& alias) {
    const Token* token = words.Next();
    if (token == nullptr || token->quoted || token->text.empty()) return MCIERR_MISSING_DEVICE_NAME;
    alias = Lower(token->text);
    return 0;
}

MCIERROR ReadUnsigned(const Token* token, UINT& value) {
    if (token == nullptr) return MCIERR_MISSING_PARAMETER;
    if (token->text.empty() || token->quoted) return MCIERR_BAD_INTEGER;
    std::uint64_t number = 0;
    for (char c : token->text) {
        if (c < '0' || c > '9') return MCIERR_BAD_INTEGER;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > 0xFFFFFFFF) return MCIERR_BAD_INTEGER;
    }
    value = static_cast<UINT>(number);
    return 0;
}

MCIERROR ParseOpen(TokenStream& words, MciCommand& command) {
    const Token* element = words.Next();
    if (element == nullptr) return MCIERR_MISSING_STRING_ARGUMENT;
    command.path = element->text;
    bool haveType = false;
    bool haveAlias = false;
    while (!words.AtEnd()) {
        if (words.Accept("type")) {
            if (haveType) return MCIERR_DUPLICATE_FLAGS;
            haveType = true;
            const Token* type = words.Next();
            if (type == nullptr) return MCIERR_MISSING_STRING_ARGUMENT;
            if (!SameWord(type->text, "waveaudio")) return MCIERR_INVALID_DEVICE_NAME;
        } else if (words.Accept("alias")) {
            if (haveAlias) return MCIERR_DUPLICATE_FLAGS;
            haveAlias = true;
            const Token* name = words.Next();
            if (name == nullptr || name->quoted || name->text.empty()) {
                return MCIERR_MISSING_STRING_ARGUMENT;
            }
            command.alias = Lower(name->text);
        } else {
            return MCIERR_UNRECOGNIZED_KEYWORD;
        }
    }
    // The device is chosen by its type only, and known by its alias only.
    if (!haveType) return MCIERR_DEVICE_TYPE_REQUIRED;
    if (!haveAlias) return MCIERR_MISSING_PARAMETER;
    return 0;
}

MCIERROR ParseSet(TokenStream& words, MciCommand& command) {
    if (words.Accept("time")) {
        if (!words.Accept("format")) return MCIERR_UNRECOGNIZED_KEYWORD;
        command.verb = MciVerb::SetTimeFormat;
        if (words.Accept("samples")) {
            command.timeFormat = MciTimeFormat::Samples;
        } else if (words.Accept("milliseconds") || words.Accept("ms")) {
            command.timeFormat = MciTimeFormat::Milliseconds;
        } else {
            return words.AtEnd() ? MCIERR_MISSING_PARAMETER : MCIERR_BAD_TIME_FORMAT;
        }
        return 0;
    }
    if (words.Accept("output")) {
        command.verb = MciVerb::SetOutput;
        return ReadUnsigned(words.Next(), command.output);
    }
    return words.AtEnd() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
}

MCIERROR ParseStatus(TokenStream& words, MciCommand& command) {
    if (words.Accept("length")) {
        command.item = MciStatusItem::Length;
    } else if (words.Accept("position")) {
        command.item = MciStatusItem::Position;
    } else {
        return words.AtEnd() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
    }
    return 0;
}

// The commands that take nothing but the alias.
std::optional<MciVerb> PlainVerb(const std::string& verb) {
    if (SameWord(verb, "play")) return MciVerb::Play;
    if (SameWord(verb, "stop")) return MciVerb::Stop;
    if (SameWord(verb, "close")) return MciVerb::Close;
    return std::nullopt;
}

}  // namespace

MCIERROR ParseMciCommand(const char* text, MciCommand& command) {
    if (text == nullptr) return MCIERR_MISSING_COMMAND_STRING;
    std::vector<Token> tokens;
    // Room for the longest command the player sends, so that the words of a status look,
    // sent twice a second for the whole play, are kept without growing the list.
    tokens.reserve(8);
    MCIERROR result = 0;
    if (!SplitAtOpenTail(text, tokens, result)) result = Tokenize(text, tokens);
    if (result != 0) return result;
    if (tokens.empty()) return MCIERR_MISSING_COMMAND_STRING;
    if (tokens.front().quoted) return MCIERR_UNRECOGNIZED_COMMAND;
    const std::string& verb = tokens.front().text;
    TokenStream words(tokens);

    command = MciCommand{};
    std::optional<MciVerb> plain = PlainVerb(verb);
    if (SameWord(verb, "open")) {
        command.verb = MciVerb::Open;
        result = ParseOpen(words, command);
    } else if (SameWord(verb, "set")) {
        result = ReadAlias(words, command.alias);
        if (result == 0) result = ParseSet(words, command);
    } else if (SameWord(verb, "seek")) {
        command.verb = MciVerb::SeekToStart;
        result = ReadAlias(words, command.alias);
        if (result == 0 && !(words.Accept("to") && words.Accept("start"))) {
            result = words.AtEnd() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        }
    } else if (SameWord(verb, "status")) {
        command.verb = MciVerb::Status;
        result = ReadAlias(words, command.alias);
        if (result == 0) result = ParseStatus(words, command);
    } else if (plain) {
        command.verb = *plain;
        result = ReadAlias(words, command.alias);
    } else {
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
    if (result != 0) return result;
    return words.AtEnd() ? 0 : MCIERR_UNRECOGNIZED_KEYWORD;
}
