/*
 * Runs one fuzzer input through the player's header reading and report, and returns an empty
 * string or a description of the first rule that was broken. The bytes go into a memory file that
 * a fresh WavePlayer opens, closes and describes while stdout and stderr are captured. The result
 * codes are checked first, then the header fields left by Open, then stderr, and last the printed
 * report. The memory files are shared between inputs and must be refilled before each one.
 */
#include "header_check.h"

#include <algorithm>
#include <regex>
#include <utility>

#include "memory_file.h"
#include "wave_player.h"

namespace wavefuzz {
namespace {

// A WAVEFORMATEX is 18 bytes, and its 16-bit size field allows up to 65535 extra bytes after it,
// 65553 in all.
constexpr std::uint32_t kMaxFormatSize = 18 + 0xFFFF;

// What ShowInfo printed, taken line by line in the order the lines must come.
class ReportReader {
  public:
    explicit ReportReader(std::string text) : text_(std::move(text)) {}

    // The match must begin exactly at the current position, so stray text between two lines is a
    // failure and is not skipped. A failed match leaves the position alone. The parts point into
    // this reader's text and are valid only while the reader lives.
    bool Take(const std::regex& line, std::smatch* parts = nullptr) {
        std::smatch found;
        auto from = text_.cbegin() + static_cast<std::ptrdiff_t>(at_);
        if (!std::regex_search(from, text_.cend(), found, line,
                               std::regex_constants::match_continuous)) {
            return false;
        }
        at_ += static_cast<std::size_t>(found.length(0));
        if (parts) *parts = found;
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

  private:
    std::string text_;
    std::size_t at_ = 0;
};

// The report of an opened file: title, duration, then as many naming lines as the error code
// says were reached.
std::string CheckReport(const WavePlayer& player, int shown, const std::string& output) {
    // The patterns are static so that they are compiled once and not again for each fuzzer input.
    static const std::regex kTitle("\n--  File Information --\n\n");
    static const std::regex kDuration(R"(duration\t\t: (\d+)h (\d+)min (\d+)s \(\d+\.\d{3} s\)\n)");
    static const std::regex kNoRate("duration\t\t: unknown \\(the sample rate is 0\\)\n");
    static const std::regex kFormat("ACM format\t\t: [ -~]+\n");
    static const std::regex kAttributes("ACM attributes\t\t: [ -~]+\n");

    ReportReader report(output);
    if (!report.Take(kTitle)) return "the report does not start with its title";
    std::uint32_t rate = player.Format()->nSamplesPerSec;
    std::smatch parts;
    if (rate == 0) {
        if (!report.Take(kNoRate)) return "a rate of 0 is not reported as an unknown duration";
    } else {
        if (!report.Take(kDuration, &parts)) return "the duration line is malformed";
        unsigned long long hours = std::stoull(parts[1]), minutes = std::stoull(parts[2]),
                           seconds = std::stoull(parts[3]);
        if (minutes >= 60 || seconds >= 60) return "minutes or seconds of 60 or more";
        // The division drops the fraction: 110250 frames at 44100 Hz must read 0h 0min 2s. A rate
        // of 0 took the other branch, so it cannot divide by zero here.
        if (hours * 3600 + minutes * 60 + seconds != player.SampleCount() / rate) {
            return "hours, minutes and seconds do not add up to the frame count's whole seconds";
        }
    }

    std::int32_t code = player.ErrorCode();
    if ((shown == 1) != (code == WPERR_NONE)) return "ShowInfo's result disagrees with its code";
    if (code != WPERR_NONE && code != WPERR_ACMFORMAT && code != WPERR_ACMATTRIBUTES) {
        return "ShowInfo set code " + std::to_string(code);
    }
    // WPERR_ACMFORMAT means neither naming line was printed, WPERR_ACMATTRIBUTES only the format
    // line, and WPERR_NONE both. A line too many is caught by the check for the end of the report.
    if (code != WPERR_ACMFORMAT) {
        if (!report.Take(kFormat)) return "the format line is missing or malformed";
        if (code == WPERR_NONE && !report.Take(kAttributes)) {
            return "the attributes line is missing or malformed";
        }
    }
    if (!report.AtEnd()) return "the report goes on past its last line";
    return "";
}

// What Open must leave in a player that read a whole header from a file of `size` bytes.
std::string CheckHeader(const WavePlayer& player, std::size_t size) {
    if (player.Format() == nullptr) return "no format block";
    if (player.FormatSize() < 18 || player.FormatSize() > kMaxFormatSize) {
        return "a format block of " + std::to_string(player.FormatSize()) + " bytes";
    }
    // At least a RIFF form header and the data chunk's own header come before its contents.
    if (player.DataOffset() < 20 || player.DataOffset() > size) {
        return "the data offset " + std::to_string(player.DataOffset()) + " lies outside the file";
    }
    const WAVEFORMATEX& format = *player.Format();
    // The bytes of the data chunk that the file holds.
    const std::size_t held = std::min<std::size_t>(player.DataSize(), size - player.DataOffset());
    const WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_PCM) {
        // This has to come before the division by the block alignment. A partial last frame is
        // dropped, so 402 bytes at alignment 4 are 100 frames.
        if (format.nBlockAlign == 0) return "PCM with block alignment 0 was accepted";
        if (player.SampleCount() != held / format.nBlockAlign) {
            return "the PCM frame count is not the bytes held over the block alignment";
        }
    } else if ((tag == 0x0003 || tag == 0x0006 || tag == 0x0007) &&
               (format.nBlockAlign == 0 || player.SampleCount() > held / format.nBlockAlign)) {
        // Only an upper limit is checked, because a fact chunk may give fewer frames than the data
        // holds.
        return "a float or G.711 frame count goes past the frames held";
    } else if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE && player.SampleCount() == 0xFFFFFFFF) {
        return "a compressed format was accepted without a frame count";
    }
    return "";
}

}  // namespace

std::string CheckHeaderInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile wave, output, errors;
    if (!wave.Usable() || !output.Usable() || !errors.Usable()) {
        return "no memory file (memfd_create failed)";
    }
    if (!wave.Replace(data, size) || !output.Replace(nullptr, 0) || !errors.Replace(nullptr, 0)) {
        return "the memory files cannot be written";
    }
    const std::string path = wave.Path();

    WavePlayer player;
    int opened, closed, shown;
    std::int32_t openCode;
    {
        StreamTo capture(stdout, output);
        StreamTo captureErrors(stderr, errors);
        opened = player.Open(path.c_str());
        // The code is saved now because ShowInfo can replace it with its own.
        openCode = player.ErrorCode();
        // Closing before ShowInfo requires the report to come from what Open kept, without the
        // file. Close must return 1 even when Open failed.
        closed = player.Close();
        shown = player.ShowInfo();
    }
    // The captures end with the block above, so both streams are back in place before their
    // contents are read.
    const std::string printed = output.Contents();
    const std::string reason = errors.Contents();

    if (player.FileName() == nullptr || path != player.FileName()) return "the path was not kept";
    if (closed != 1) return "Close failed on a file that was opened";
    if ((opened == 1) != (openCode == WPERR_NONE)) return "Open's result disagrees with its code";
    if (!opened) {
        // The file is a readable regular file, so only the header can be at fault.
        if (openCode != WPERR_BADFORMAT && openCode != WPERR_READ) {
            return "Open failed with code " + std::to_string(openCode);
        }
        // After a failed Open, ShowInfo must return 0, print nothing on either stream and leave
        // the error code as it was.
        if (shown != 0 || !printed.empty() || !reason.empty() || player.ErrorCode() != openCode) {
            return "ShowInfo acted after a failed Open";
        }
        return "";
    }
    std::string fault = CheckHeader(player, size);
    if (!fault.empty()) return fault;
    // A refused format is named in one line on stderr; a report that is whole says nothing.
    const std::string start = "waveplayer: " + path + ": ";
    // The first newline must also be the last character, which makes it exactly one line. For
    // empty text both sides of that comparison wrap to the same value, but the comparison with the
    // start has already failed.
    const bool oneLine =
        reason.compare(0, start.size(), start) == 0 && reason.find('\n') == reason.size() - 1;
    if (player.ErrorCode() == WPERR_NONE ? !reason.empty() : !oneLine) {
        return "stderr does not hold one line naming the file for the refusal: " + reason;
    }
    return CheckReport(player, shown, printed);
}

}  // namespace wavefuzz
