// The manual page as a reader finds it: every section there, each with its text, no passage
// twice (as a merge leaves one), and DIAGNOSTICS naming every reason that a run can give, as
// the code's own tables hold them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device_error.h"
#include "encoding_registry.h"
#include "failure_text.h"
#include "mci_error_text.h"
#include "mci_interpreter.h"
#include "player_reasons.h"

namespace {

std::vector<std::string> PageLines() {
    std::ifstream page(MANUAL_PAGE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(page, line);)
        lines.push_back(line);
    return lines;
}

bool IsRequest(const std::string& line) {
    return !line.empty() && (line[0] == '.' || line[0] == '\'');
}

// The request's name and its arguments, as roff splits them: at spaces, except within double
// quotes, where "" is a quote.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 1;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at == line.size()) break;
        std::string word;
        if (line[at] == '"') {
            for (++at; at < line.size(); ++at) {
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        word += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                word += line[at];
            }
        } else {
            while (at < line.size() && line[at] != ' ')
                word += line[at++];
        }
        words.push_back(word);
    }
    return words;
}

// The characters that roff's escapes stand for, as far as this page uses them.
std::string Unescaped(const std::string& text) {
    static const std::map<std::string, std::string> kNamed = {
        {"dq", "\""}, {"lq", "\""}, {"rq", "\""}, {"aq", "'"},  {"ha", "^"},
        {"ti", "~"},  {"bu", "*"},  {"*m", "u"},  {"+-", "+-"}, {"em", "--"}};
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            plain += text[at];
            continue;
        }
        const char escape = text[++at];
        if (escape == 'f') {
            // A font change: one letter, or ( and two.
            if (at + 1 < text.size()) at += text[at + 1] == '(' ? 3 : 1;
        } else if (escape == '(' && at + 2 < text.size()) {
            auto found = kNamed.find(text.substr(at + 1, 2));
            plain += found != kNamed.end() ? found->second : "?";
            at += 2;
        } else if (escape == ' ') {
            plain += ' ';
        } else if (escape == '-' || escape == '\\') {
            plain += escape;
        } else if (escape == 'e') {
            plain += '\\';
        }
        // \& and the other escapes print nothing here.
    }
    return plain;
}

// What a reader sees of roff `lines`, on one line with single spaces: a font macro gives its
// arguments (the alternating ones without a space between), the other requests a break.
std::string Plain(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        std::string shown;
        if (!IsRequest(line)) {
            shown = line;
        } else {
            std::vector<std::string> words = Words(line);
            if (words.empty()) continue;
            const std::string macro = words[0];
            words.erase(words.begin());
            const bool joined = macro == "B" || macro == "I" || macro == "SM";
            const bool alternating = macro.size() == 2 &&
                                     std::string("BIR").find(macro[0]) != std::string::npos &&
                                     std::string("BIR").find(macro[1]) != std::string::npos;
            if (!joined && !alternating) words.clear();
            for (std::size_t i = 0; i < words.size(); ++i)
                shown += (joined && i > 0 ? " " : "") + words[i];
        }
        text += ' ' + Unescaped(shown);
    }
    std::string single;
    for (char c : text) {
        if (c == ' ' && (single.empty() || single.back() == ' ')) continue;
        single += c;
    }
    if (!single.empty() && single.back() == ' ') single.pop_back();
    return single;
}

struct Section {
    std::string heading;  // "SH NAME", "SS Speakers"
    std::vector<std::string> lines;
};

std::vector<Section> Sections(const std::vector<std::string>& lines) {
    std::vector<Section> sections;
    for (const std::string& line : lines) {
        std::vector<std::string> words = IsRequest(line) ? Words(line) : std::vector<std::string>{};
        if (!words.empty() && (words[0] == "SH" || words[0] == "SS")) {
            std::string heading = words[0];
            for (std::size_t i = 1; i < words.size(); ++i)
                heading += ' ' + words[i];
            sections.push_back({heading, {}});
        } else if (!sections.empty()) {
            sections.back().lines.push_back(line);
        }
    }
    return sections;
}

TEST(ManualPageTest, HasEverySectionEachWithItsText) {
    const std::vector<std::string> expected = {"SH NAME",
                                               "SH SYNOPSIS",
                                               "SH DESCRIPTION",
                                               "SH OUTPUT",
                                               "SH EXIT STATUS",
                                               "SH DIAGNOSTICS",
                                               "SH ENCODINGS",
                                               "SH OUTPUT DEVICE",
                                               "SS With a sound server",
                                               "SS On plain ALSA",
                                               "SS Which one is in force",
                                               "SS Speakers",
                                               "SH ENVIRONMENT",
                                               "SH FILES",
                                               "SH EXAMPLES",
                                               "SH SEE ALSO"};
    const std::vector<Section> sections = Sections(PageLines());
    std::vector<std::string> headings;
    for (const Section& section : sections) {
        headings.push_back(section.heading);
        EXPECT_NE(Plain(section.lines), "") << section.heading << " has no text";
    }
    EXPECT_EQ(headings, expected);
}

// A passage that a merge has kept from both sides stands twice; four source lines that hold
// text are more than any passage repeats on purpose.
TEST(ManualPageTest, NoPassageStandsTwice) {
    constexpr std::size_t kRun = 4;
    const std::vector<std::string> lines = PageLines();
    std::map<std::vector<std::string>, std::size_t> first;
    for (std::size_t at = 0; at + kRun <= lines.size(); ++at) {
        std::vector<std::string> run(lines.begin() + at, lines.begin() + at + kRun);
        std::size_t text = 0;
        for (const std::string& line : run)
            text += !IsRequest(line) || Words(line).size() > 1 ? 1 : 0;
        if (text < kRun - 1) continue;
        auto [found, isNew] = first.emplace(run, at + 1);
        EXPECT_TRUE(isNew) << "lines " << found->second << " and " << at + 1 << " begin the same "
                           << kRun << " lines: " << run[0];
    }
}

// A text of the code's tables as a pattern of the page's words: each part that a run fills in
// ("{}", or a conversion of printf) stands for a word of the page, such as "n" or "29".
std::regex PatternOf(const std::string& text) {
    static const std::regex kPart(R"(\{\}|%[-+ #0]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|z)?[a-zA-Z])");
    static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern;
    std::size_t from = 0;
    for (auto part = std::sregex_iterator(text.begin(), text.end(), kPart);
         part != std::sregex_iterator(); ++part) {
        const std::string literal = text.substr(from, part->position() - from);
        pattern += std::regex_replace(literal, kSpecial, R"(\$&)") + R"(\S+)";
        from = part->position() + part->length();
    }
    return std::regex(pattern + std::regex_replace(text.substr(from), kSpecial, R"(\$&)"));
}

struct Reason {
    std::string table;  // where the text comes from, for the message
    std::string text;
};

// Every text that a reason line can hold: the player's own, the media system's for each error
// of the device, and the device's and its outputs' details.
std::vector<Reason> Reasons() {
    std::vector<Reason> reasons;
    for (const PlayerReasonFormat& entry : kPlayerReasons)
        reasons.push_back({"kPlayerReasons (player_reasons.h)", entry.format});
    // DeviceError's values are the small numbers from None on; the media system numbers each
    // of them, and any other value as MCIERR_INTERNAL.
    for (int value = 1; value < 256; ++value) {
        const MCIERROR error = ToMciError(static_cast<DeviceError>(value));
        char text[256];
        if (error != MCIERR_INTERNAL && ComposeMciErrorText(error, "", text, sizeof text)) {
            reasons.push_back({"the media system's text for DeviceError " + std::to_string(value) +
                                   " (mci_error_text.cpp)",
                               text});
        }
    }
    for (std::size_t text = 0; text < static_cast<std::size_t>(FailureText::Count); ++text) {
        reasons.push_back({"FailureText " + std::to_string(text) + " (failure_text.cpp)",
                           TextTemplate(static_cast<FailureText>(text))});
    }
    return reasons;
}

// Where `pattern` matches in `text`, as [begin, end) pairs.
std::vector<std::pair<std::size_t, std::size_t>> Matches(const std::string& text,
                                                         const std::regex& pattern) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern);
         match != std::sregex_iterator(); ++match) {
        const auto begin = static_cast<std::size_t>(match->position());
        spans.emplace_back(begin, begin + static_cast<std::size_t>(match->length()));
    }
    return spans;
}

// Each reason must stand in DIAGNOSTICS on its own: where it is found only inside another that
// begins with it ("the file cannot be read" in "the file cannot be read again from frame n"),
// its own entry is missing.
TEST(ManualPageTest, DiagnosticsNameEveryReasonThatARunCanGive) {
    std::string diagnostics;
    for (const Section& section : Sections(PageLines())) {
        if (section.heading == "SH DIAGNOSTICS") diagnostics = Plain(section.lines);
    }
    ASSERT_NE(diagnostics, "") << "no DIAGNOSTICS in " << MANUAL_PAGE;
    const std::vector<Reason> reasons = Reasons();
    ASSERT_GT(reasons.size(), static_cast<std::size_t>(FailureText::Count));
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found;
    for (const Reason& reason : reasons)
        found.push_back(Matches(diagnostics, PatternOf(reason.text)));
    for (std::size_t r = 0; r < reasons.size(); ++r) {
        EXPECT_NE(reasons[r].text, "") << reasons[r].table;
        bool alone = false;
        for (const auto& span : found[r]) {
            bool inside = false;
            for (std::size_t other = 0; other < reasons.size(); ++other) {
                for (const auto& wider : found[other]) {
                    inside = inside || (wider.first == span.first && wider.second > span.second);
                }
            }
            alone = alone || !inside;
        }
        EXPECT_TRUE(alone) << "DIAGNOSTICS does not give \"" << reasons[r].text
                           << "\" on its own, from " << reasons[r].table;
    }
}

// The page's words, which the tests above read, are what man shows.
// ENCODINGS lists the registry: every tag of the codecs module's rows, every sub-format of its
// own by name, every refusal, and no tag that the registry does not hold.
TEST(ManualPageTest, EncodingsListTheRegistry) {
    std::string text;
    for (const Section& section : Sections(PageLines())) {
        if (section.heading == "SH ENCODINGS") text = Plain(section.lines);
    }
    ASSERT_NE(text, "");
    std::set<unsigned> listed;
    static const std::regex kTag("0x([0-9A-F]{4})");
    for (auto found = std::sregex_iterator(text.begin(), text.end(), kTag);
         found != std::sregex_iterator(); ++found) {
        listed.insert(static_cast<unsigned>(std::stoul((*found)[1].str(), nullptr, 16)));
    }
    std::set<unsigned> registry;
    for (const Encoding& row : Encodings()) {
        if (row.source == FrameSourceKind::CodecModule) registry.insert(row.tag);
    }
    for (const RefusedTag& refused : RefusedTags())
        registry.insert(refused.tag);
    // The codecs module's tags stand one by one, but for the four of WMA, given as a range.
    for (unsigned tag : {0x0161u, 0x0162u})
        listed.insert(tag);
    EXPECT_EQ(listed, registry);
    for (const NamedSubFormat& named : NamedSubFormats()) {
        EXPECT_NE(text.find(named.encoding->name), std::string::npos) << named.encoding->name;
    }
}

TEST(ManualPageTest, PlainTextReadsAsTheRoffMeansIt) {
    EXPECT_EQ(Plain({".BI \"cannot take \" n \" channels\" \\fR,", "or",
                     ".B \"no answer within 5 s\"", "from \\(lqthe server\\(rq\\ itself."}),
              "cannot take n channels, or no answer within 5 s from \"the server\" itself.");
    EXPECT_TRUE(
        std::regex_search("tag 0xTTTT (name): rate Hz", PatternOf("tag 0x%04X (%s): %lu Hz")));
    EXPECT_TRUE(std::regex_search("ALSA device \"name\" cannot take n channels",
                                  PatternOf("ALSA device \"{}\" cannot take {} channels")));
    EXPECT_FALSE(std::regex_search("cannot play at", PatternOf("cannot play at {} Hz")));
}

}  // namespace
