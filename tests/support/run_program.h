// Runs a program to its end and collects its standard output and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wavetest {

struct RunResult {
    std::string output;
    int exitStatus = -1;  // -1 when the program did not exit normally
};

// `environment` entries are set on top of this process's environment (HOME, say).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {});

// The built waveplayer, run on `arguments`.
RunResult RunWaveplayer(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment = {});

}  // namespace wavetest
