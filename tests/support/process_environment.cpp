/*
 * Filters the inherited environment by variable name, adds the overrides, and turns string lists
 * into the pointer arrays that execve() takes.
 */
#include "process_environment.h"

#include <algorithm>

extern char** environ;

namespace wavetest {

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides,
                                          const std::vector<std::string>& dropped) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        // An entry without "=" makes find() return npos, so the whole text serves as the name.
        std::string name = text.substr(0, text.find('='));
        bool drop = overrides.count(name) != 0 ||
                    std::find(dropped.begin(), dropped.end(), name) != dropped.end();
        if (!drop) entries.push_back(text);
    }
    for (const auto& [name, value] : overrides)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves, so changing or adding to them afterwards can
// leave pointers dangling.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace wavetest
