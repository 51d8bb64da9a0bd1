// Where PulseAudio's clients find their server, their sink and their cookie, as its client
// library finds them: the environment over the client's configuration (client.conf), then the
// sockets tried by default. Reading them loads nothing, so a run with no server maps nothing
// of a server's.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PulseClientSettings {
    std::string server;      // a list of servers, tried in turn; empty for the default sockets
    std::string sink;        // empty for the server's default
    std::string cookieFile;  // where the cookie is looked for
};

// PULSE_SERVER, PULSE_SINK and PULSE_COOKIE over default-server, default-sink and cookie-file
// of the client's configuration: PULSE_CLIENTCONFIG, else the user's client.conf, else the
// system's, each followed by the files in its ".d" folder. With no cookie named, the user's
// cookie in PulseAudio's configuration folder, or else ~/.pulse-cookie.
PulseClientSettings ReadPulseClientSettings();

// One server to try: a socket's path, or a host and port.
struct ServerAddress {
    std::string path;
    std::string host;
    std::string port;
};

// The servers to try, in order: those that `settings.server` lists (less those meant for
// another machine), or else the user's socket (PULSE_RUNTIME_PATH, or XDG_RUNTIME_DIR's pulse
// folder) and the system-wide one.
std::vector<ServerAddress> PulseServers(const PulseClientSettings& settings);

// Whether any of those servers may be there: a socket that is on the file system (one left
// behind by a server that was killed is there too: its refusal is told and tried again, as a
// server whose backlog is full), or any host, for the connection to try.
bool PulseServerThere();
