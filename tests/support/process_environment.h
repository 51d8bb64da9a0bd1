// The environment and argument lists handed to a child process.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wavetest {

// This process's environment without the variables named in `dropped` or set in `overrides`,
// then those of `overrides`, as NAME=value entries.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides,
                                          const std::vector<std::string>& dropped = {});

// The strings as a null-terminated array for exec; valid while `strings` is.
std::vector<char*> Pointers(std::vector<std::string>& strings);

}  // namespace wavetest
