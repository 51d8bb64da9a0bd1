#include "run_program.h"

#include <chrono>

#include "child_process.h"

namespace wavetest {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment) {
    // A run that hangs is killed and fails its test instead of holding the suite.
    BoundedRun run = RunBounded({program, arguments, environment}, std::chrono::seconds(60));
    return {run.output, run.exitStatus};
}

RunResult RunWaveplayer(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment) {
    return RunProgram(WAVEPLAYER_BIN, arguments, environment);
}

}  // namespace wavetest
