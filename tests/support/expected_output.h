// The whole standard output of a run of the program, line by line as it prints it.
#pragma once

#include <string>

namespace wavetest {

inline std::string OpeningLine(const std::string& path) {
    return "trying to open " + path + "..\n";
}

inline const char kWaitAndDone[] = "\nWaiting for end of file..Done\n\n";

// A run whose header could not be read: the reason, then the wait that ends at once.
inline std::string FailedOpenOutput(const std::string& path, const std::string& message) {
    return OpeningLine(path) + message + "\n" + kWaitAndDone;
}

// The information block as far as it was printed: the title, then `lines` whole.
inline std::string InformationBlockOf(const std::string& lines) {
    return "\n--  File Information --\n\n" + lines;
}

// The information block: the title, then the duration, format and attributes lines with
// their values as printed ("0h 0min 1s (1.000 s)", "PCM", "44.100 kHz, 16 Bit, Stereo").
inline std::string InformationBlock(const std::string& duration, const std::string& format,
                                    const std::string& attributes) {
    return InformationBlockOf("duration\t\t: " + duration + "\nACM format\t\t: " + format +
                              "\nACM attributes\t\t: " + attributes + "\n");
}

// A run that reported the file and went on to play it (or to try).
inline std::string PlayedOutput(const std::string& path, const std::string& block) {
    return OpeningLine(path) + block + kWaitAndDone;
}

// The one line on the error stream of a run that could not play what it reported, as far as
// `reason` goes.
inline std::string ReasonStart(const std::string& path, const std::string& reason) {
    return "waveplayer: " + path + ": " + reason;
}

inline std::string ReasonLine(const std::string& path, const std::string& reason) {
    return ReasonStart(path, reason) + "\n";
}

// Whether `errors` is one line that starts with `start`: the words after it are the device's
// or the system's own.
inline bool IsOneLineStartingWith(const std::string& errors, const std::string& start) {
    return errors.compare(0, start.size(), start) == 0 && errors.find('\n') == errors.size() - 1;
}

}  // namespace wavetest
