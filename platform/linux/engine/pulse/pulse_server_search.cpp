#include "pulse_server_search.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One entry of a server list: "unix:PATH" or "/PATH" is a socket, anything else (a host, a
// "tcp:" address) is taken to be there, for libpulse to try. An entry may begin with the
// "{machine id}" that libpulse checks.
bool EntryThere(std::string entry) {
    if (!entry.empty() && entry.front() == '{') {
        const std::size_t close = entry.find('}');
        entry = close == std::string::npos ? std::string() : entry.substr(close + 1);
    }
    if (entry.rfind("unix:", 0) == 0) return Exists(entry.substr(5));
    if (!entry.empty() && entry.front() == '/') return Exists(entry);
    return !entry.empty();
}

}  // namespace

bool PulseServerThere() {
    const std::string named = Variable("PULSE_SERVER");
    if (!named.empty()) {
        std::istringstream entries(named);
        for (std::string entry; entries >> entry;)
            if (EntryThere(entry)) return true;
        return false;
    }
    const std::string runtime = Variable("PULSE_RUNTIME_PATH");
    const std::string xdg = Variable("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        if (Exists(runtime + "/native")) return true;
    } else if (!xdg.empty() && Exists(xdg + "/pulse/native")) {
        return true;
    }
    return Exists("/run/pulse/native") || Exists("/var/run/pulse/native");
}
