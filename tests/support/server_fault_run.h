// The device over one sound output, in the test's process, on a clock that the test moves, and
// the faults of a private PulseAudio that a run through it is held against, whichever output
// speaks to the server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_time.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "wave_device.h"

namespace wavetest {

// Longer than an output's own buffer of 2 s, so that a fault comes while frames are written.
constexpr std::uint32_t kTenSecondsOfFrames = 441000;
constexpr std::chrono::milliseconds kStallLimit{29000};

// The clock of these runs. Never destroyed: a thread that a case leaves inside an output may
// still look at it.
FakeTime& RigTime();

// Waits in real time, up to `guard`, until `condition` holds.
bool Until(const std::function<bool()>& condition,
           std::chrono::milliseconds guard = std::chrono::milliseconds(10000));

// Whether `said` begins with one of `reasons`.
bool StartsWithOneOf(const std::string& said, const std::vector<std::string>& reasons);

// A device on ten seconds of 16-bit stereo PCM over the outputs that `opener` opens.
struct DeviceRig {
    explicit DeviceRig(SoundOutputOpener opener);
    // A run that a case left on its output is stopped, so that its thread keeps nothing.
    ~DeviceRig();
    DeviceRig(const DeviceRig&) = delete;
    DeviceRig& operator=(const DeviceRig&) = delete;

    DeviceError PositionError(std::uint64_t* frames = nullptr);
    // Stops the run, moving the clock on while the stop waits on it.
    void Stop();

    TempDir dir;
    std::unique_ptr<WaveDevice> device;
    std::function<void()> beforeStop;  // run before the stop of the destructor
};

struct ServerFault {
    const char* name;
    // Once the device has played this much.
    std::uint64_t after;
    void (*fault)(PulseServer& server);
    // How the run stands until it fails, when the clock moves meanwhile.
    bool reconnects;
    std::vector<std::string> reasons;
    // For a run that reconnects: at most this long on the clock from the fault to the end.
    std::chrono::milliseconds endsWithin = kStallLimit;
};

void PrintTo(const ServerFault& fault, std::ostream* out);
// The name of a case of faults, for INSTANTIATE_TEST_SUITE_P.
std::string FaultName(const testing::TestParamInfo<ServerFault>& info);

// A server that freezes once the device has played `after` frames: whatever the output, the run
// ends at the stall limit, as an output that has played or answered nothing for it.
ServerFault FreezingServer(const char* name, std::uint64_t after);

// Plays through `rig` up to the fault's point, brings the fault about on `server`, moves the
// clock on, and holds the end of the run against what the fault says; lets the server go on
// and stops the run after.
void ExpectTheFaultEndsTheRun(DeviceRig& rig, PulseServer& server, const ServerFault& fault);

// Opens an output as the device does.
using OutputOpen = std::function<OutputResult<std::unique_ptr<SoundOutput>>(OpenInterrupt&)>;

// Whether an open under way, whose end `opened` gives, waits on the server.
using OpenWaits = std::function<bool(std::future<bool>& opened)>;

// With `server` frozen, `open` gives up as soon as it is interrupted, once `waits` says that it
// waits, on a clock that never moves, `words` saying why: a Stop during a reconnect is not left
// waiting on it.
void ExpectAnInterruptedOpenGivesUp(PulseServer& server, const OutputOpen& open,
                                    const OpenWaits& waits, const std::string& words);

}  // namespace wavetest
