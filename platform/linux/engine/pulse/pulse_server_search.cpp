/*
 * Works out where a PulseAudio client should look for its server, and which sink and cookie file
 * it should use. Settings are gathered first, from client.conf and its ".d" folder and then from
 * the environment, each later source overwriting the earlier ones. The server setting is then
 * split into entries and parsed into addresses, or, when it is empty, replaced by the usual local
 * socket paths. The existence check runs both steps and looks at the results without connecting.
 * Nothing is cached, so each call reads the files and environment again.
 */
#include "pulse_server_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A path that stat cannot reach for whatever reason, such as a dangling link or a folder without
// search permission, counts as absent.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Unset and empty variables both come back as "", so callers treat an empty variable as not set.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The words of `text` between white space, as a list of servers and a machine's id are
// written.
std::vector<std::string> Words(const std::string& text) {
    constexpr char kSpace[] = " \t\n\v\f\r";
    std::vector<std::string> words;
    // For the last word `end` is npos: substr then takes the rest of the text, and the next search
    // from npos finds nothing, which ends the loop.
    for (std::size_t at = text.find_first_not_of(kSpace); at != std::string::npos;) {
        const std::size_t end = text.find_first_of(kSpace, at);
        words.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(kSpace, end);
    }
    return words;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The user's folder for PulseAudio's configuration.
std::string ConfigHome() {
    if (std::string xdg = Variable("XDG_CONFIG_HOME"); !xdg.empty()) return xdg + "/pulse";
    if (std::string home = Variable("HOME"); !home.empty()) return home + "/.config/pulse";
    return "";
}

// Takes the keys this client uses from one "key = value" line.
void ReadLine(const std::string& text, PulseClientSettings& settings) {
    const std::string line = Trimmed(text);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    // Only the first '=' splits the line, so a value may itself contain one.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    // Plain assignment lets a later line or file win, and an empty value clears what an earlier
    // one set.
    if (key == "default-server") settings.server = value;
    if (key == "default-sink") settings.sink = value;
    if (key == "cookie-file") settings.cookieFile = value;
}

// Reads the keys this client uses from one file of "key = value" lines. The files here are
// read with stdio, and their words taken apart without streams: a stream would set up the C++
// locales, which cost a run that finds no server more than the reading itself.
void ReadFile(const std::string& path, PulseClientSettings& settings) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return;
    std::string line;
    char block[4096];
    // `line` lives outside the block loop, so a line that straddles two 4096-byte blocks is joined
    // up again.
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        for (std::size_t at = 0; at < got; ++at) {
            if (block[at] != '\n') {
                line += block[at];
                continue;
            }
            ReadLine(line, settings);
            line.clear();
        }
    }
    std::fclose(file);
    // Takes a last line that has no newline; after a final newline `line` is empty and is ignored.
    ReadLine(line, settings);
}

// The file, then the ".conf" files of its ".d" folder in the order of their names.
void ReadWithFolder(const std::string& path, PulseClientSettings& settings) {
    ReadFile(path, settings);
    const std::string folder = path + ".d";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        // The size test leaves out a file named just ".conf".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
            names.push_back(name);
    }
    ::closedir(directory);
    // readdir gives no fixed order, and later files override earlier ones, so sorting decides
    // which value wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        ReadFile(folder + "/" + name, settings);
}

std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::FILE* file = std::fopen(path, "r");
        if (file == nullptr) continue;
        char text[256];
        const std::size_t got = std::fread(text, 1, sizeof text, file);
        std::fclose(file);
        // Splitting into words drops the newline after the id; a blank file gives no words and the
        // next path is tried.
        const std::vector<std::string> words = Words(std::string(text, got));
        if (!words.empty()) return words.front();
    }
    return "";
}

// One entry of a server list: "unix:PATH" or "/PATH", else "tcp:", "tcp4:", "tcp6:" or no
// prefix before HOST, "HOST:PORT" or "[IPV6]:PORT"; nothing for an entry that another
// machine's "{id}" begins.
std::optional<ServerAddress> ParseEntry(std::string entry) {
    if (!entry.empty() && entry.front() == '{') {
        const std::size_t close = entry.find('}');
        // With "{abc}unix:/tmp/s", `close` is 4 and the three characters from 1 are compared with
        // this machine's id; on a match "unix:/tmp/s" is parsed on.
        if (close == std::string::npos || entry.compare(1, close - 1, MachineId()) != 0)
            return std::nullopt;
        entry = entry.substr(close + 1);
    }
    ServerAddress address;
    if (entry.rfind("unix:", 0) == 0) {
        address.path = entry.substr(5);
        return address;
    }
    if (!entry.empty() && entry.front() == '/') {
        address.path = entry;
        return address;
    }
    // At most one prefix is removed, and which one it was is not kept in the address.
    for (const char* prefix : {"tcp:", "tcp4:", "tcp6:"}) {
        if (entry.rfind(prefix, 0) == 0) {
            entry = entry.substr(std::string(prefix).size());
            break;
        }
    }
    if (entry.empty()) return std::nullopt;
    address.port = "4713";
    if (entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string::npos) return std::nullopt;
        address.host = entry.substr(1, close - 1);
        // For "[::1]:4714", `close` is 4 and the port starts at 6. "[::1]" and "[::1]:" are too
        // short for the test and keep 4713.
        if (entry.size() > close + 2 && entry[close + 1] == ':')
            address.port = entry.substr(close + 2);
        return address;
    }
    // "box:4714" splits at 3, while "box" and "box:" keep the default port. An entry starting with
    // a colon has no host and is dropped.
    const std::size_t colon = entry.find(':');
    address.host = entry.substr(0, colon);
    if (colon != std::string::npos && colon + 1 < entry.size())
        address.port = entry.substr(colon + 1);
    if (address.host.empty()) return std::nullopt;
    return address;
}

}  // namespace

PulseClientSettings ReadPulseClientSettings() {
    PulseClientSettings settings;
    std::string path = Variable("PULSE_CLIENTCONFIG");
    if (path.empty()) {
        const std::string home = ConfigHome();
        // The user's file replaces the system one entirely; the two are not merged.
        path = !home.empty() && Exists(home + "/client.conf") ? home + "/client.conf"
                                                              : "/etc/pulse/client.conf";
    }
    ReadWithFolder(path, settings);
    // The environment is applied after the files so that it overrides them.
    if (std::string server = Variable("PULSE_SERVER"); !server.empty()) settings.server = server;
    if (std::string sink = Variable("PULSE_SINK"); !sink.empty()) settings.sink = sink;
    if (std::string cookie = Variable("PULSE_COOKIE"); !cookie.empty())
        settings.cookieFile = cookie;
    // With no cookie file set, the one in the configuration folder is preferred, and the one in
    // the home folder is the fallback, returned without checking that it exists. A relative
    // setting is taken from the configuration folder.
    if (settings.cookieFile.empty()) {
        settings.cookieFile = ConfigHome() + "/cookie";
        if (!Exists(settings.cookieFile)) settings.cookieFile = Variable("HOME") + "/.pulse-cookie";
    } else if (settings.cookieFile.front() != '/') {
        settings.cookieFile = ConfigHome() + "/" + settings.cookieFile;
    }
    return settings;
}

std::vector<ServerAddress> PulseServers(const PulseClientSettings& settings) {
    std::vector<ServerAddress> servers;
    // A configured list rules out the default sockets, even when none of its entries can be used
    // and the result is empty.
    if (!settings.server.empty()) {
        for (const std::string& entry : Words(settings.server))
            if (std::optional<ServerAddress> address = ParseEntry(entry))
                servers.push_back(*address);
        return servers;
    }
    // PULSE_RUNTIME_PATH hides XDG_RUNTIME_DIR; the system-wide socket comes last in either case.
    if (std::string runtime = Variable("PULSE_RUNTIME_PATH"); !runtime.empty()) {
        servers.push_back({runtime + "/native", "", ""});
    } else if (std::string xdg = Variable("XDG_RUNTIME_DIR"); !xdg.empty()) {
        servers.push_back({xdg + "/pulse/native", "", ""});
    }
    servers.push_back({"/var/run/pulse/native", "", ""});
    return servers;
}

// An address with a host counts at once, without a lookup or connection, so true means only that
// trying to connect is worthwhile.
bool PulseServerThere() {
    for (const ServerAddress& server : PulseServers(ReadPulseClientSettings()))
        if (!server.host.empty() || Exists(server.path)) return true;
    return false;
}
