// A private PipeWire for one test, run as a Debian desktop runs it: a session bus, PipeWire and
// WirePlumber in a runtime folder of their own, and a null sink paced by the system clock that
// WirePlumber makes the default. Its HOME holds an .asoundrc whose default device is PipeWire's
// own ALSA plugin, so a program run with Environment() plays through it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "wave_builder.h"

namespace wavetest {

class PipeWireServer {
  public:
    // Empty when this machine has PipeWire, WirePlumber, a session bus and PipeWire's ALSA
    // plugin; otherwise what it lacks, for GTEST_SKIP.
    static std::string Missing();

    // Starts the bus, PipeWire and WirePlumber, and waits (a few seconds at most) until the
    // sink is the default; Running() tells whether it is, and Log() why not.
    PipeWireServer();
    // Stops all three.
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    bool Running() const { return ready_; }
    // What the three wrote, and the set-up step that failed.
    std::string Log() const;

    // HOME, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for a client of this server.
    std::map<std::string, std::string> Environment() const;
    // Writes a file into the server's HOME and returns its path.
    std::string Write(const std::string& name, const Bytes& contents) const {
        return home_.Write(name, contents);
    }

  private:
    // Runs one of PipeWire's tools against this server; true when it succeeds, and its
    // standard output in `output`.
    bool Tool(const std::string& program, const std::vector<std::string>& arguments,
              std::string* output = nullptr) const;
    // Starts `program` in the background, its output going to the log.
    bool Launch(const std::string& program, const std::vector<std::string>& arguments);
    // Waits until `ready` holds, for a few seconds at most.
    template <class Condition>
    bool Until(Condition ready) const;

    TempDir dir_;
    TempDir home_;
    std::string runtimeDir_;
    std::string logPath_;
    int log_ = -1;
    std::vector<std::unique_ptr<ChildProcess>> processes_;  // stopped in reverse order
    std::string failedStep_;
    bool ready_ = false;
};

}  // namespace wavetest
