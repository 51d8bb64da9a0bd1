/*
 * Plays a ten-second file through a device on a private sound server, breaks the server at a
 * chosen frame and checks how the run ends. The device waits on one shared fake clock, so a stall
 * limit of 29 s costs no real time, while conditions that other threads bring about are polled in
 * real time. The order matters: play, wait for the frame, bring the fault about, move the clock,
 * read the error, and let the server go on before the stop. The check of an interrupted open also
 * freezes the server first and lets it go on before it takes the result.
 */
#include "support/server_fault_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "support/wave_builder.h"

namespace wavetest {

using std::chrono::milliseconds;

FakeTime& RigTime() {
    static FakeTime* const time = new FakeTime;
    return *time;
}

bool Until(const std::function<bool()>& condition, milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

bool StartsWithOneOf(const std::string& said, const std::vector<std::string>& reasons) {
    for (const std::string& reason : reasons)
        if (said.compare(0, reason.size(), reason) == 0) return true;
    return false;
}

DeviceRig::DeviceRig(SoundOutputOpener opener) {
    // A write to a server or a reader that has gone away fails, as it does in the program.
    signal(SIGPIPE, SIG_IGN);
    const std::string path = dir.Write("ten.wav", PcmWave(Format{}, kTenSecondsOfFrames));
    EXPECT_EQ(WaveDevice::Open(path.c_str(), std::move(opener), device, {}, RigTime()).error,
              DeviceError::None);
}

DeviceRig::~DeviceRig() {
    // The hook runs while the device still exists, so a case can undo what would hold up the stop.
    // After a failed open the device is null and there is nothing to stop.
    if (beforeStop) beforeStop();
    if (device) Stop();
}

DeviceError DeviceRig::PositionError(std::uint64_t* frames) {
    std::uint64_t position = 0;
    const DeviceError error = device->Position(position);
    if (frames) *frames = position;
    return error;
}

void DeviceRig::Stop() {
    // The stop may wait on the fake clock, which this thread moves. Called directly, it could
    // block the one thread able to release it.
    std::future<void> stopped = std::async(std::launch::async, [this] { device->Stop(); });
    while (stopped.wait_for(milliseconds(1)) != std::future_status::ready) {
        if (RigTime().Waiting() > 0) RigTime().Advance(milliseconds(100));
    }
}

void PrintTo(const ServerFault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string FaultName(const testing::TestParamInfo<ServerFault>& info) {
    return info.param.name;
}

ServerFault FreezingServer(const char* name, std::uint64_t after) {
    return {name,
            after,
            [](PulseServer& server) { server.Freeze(); },
            false,
            {"the output has played nothing for 29 s", "the output has not answered for 29 s"}};
}

void ExpectTheFaultEndsTheRun(DeviceRig& rig, PulseServer& server, const ServerFault& fault) {
    ASSERT_EQ(rig.device->Play(), DeviceError::None) << rig.device->FailureDetail();
    std::uint64_t position = 0;
    // The position can jump past the wanted frame between two polls, hence at least, not equal.
    ASSERT_TRUE(Until([&] {
        return rig.PositionError(&position) == DeviceError::None && position >= fault.after;
    }));
    fault.fault(server);
    if (fault.reconnects) {
        ASSERT_TRUE(Until([&] { return rig.device->State() == DeviceState::Reconnecting; }));
        // Its tries wait on the clock; it is moved on once each has looked at it.
        const milliseconds start = RigTime().Awake();
        RigTime().RunUntil([&] { return rig.PositionError() != DeviceError::None; },
                           milliseconds(250), kStallLimit);
        EXPECT_LE((RigTime().Awake() - start).count(), fault.endsWithin.count())
            << "ms on the clock until it ended";
    } else {
        // Both sides of the limit are held: after 28,999 ms the run still stands, and 1 ms more
        // must end it.
        RigTime().Advance(kStallLimit - milliseconds(1));
        EXPECT_EQ(rig.PositionError(), DeviceError::None) << "1 ms before the limit";
        RigTime().Advance(milliseconds(1));
    }
    EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
    const std::string said = rig.device->FailureDetail();
    EXPECT_TRUE(StartsWithOneOf(said, fault.reasons)) << "not the reason expected: " << said;
    // Lets the thread that the server held come back.
    server.Continue();
    rig.Stop();
}

void ExpectAnInterruptedOpenGivesUp(PulseServer& server, const OutputOpen& open,
                                    const OpenWaits& waits, const std::string& words) {
    server.Freeze();
    OpenInterrupt interrupt;
    std::string failure;
    std::future<bool> opened = std::async(std::launch::async, [&] {
        OutputResult<std::unique_ptr<SoundOutput>> output = open(interrupt);
        if (output.Failed()) failure = output.Failure().words;
        return !output.Failed();
    });
    // This only records a failure. Returning here would block in the destructor of the std::async
    // future, with the server still frozen.
    EXPECT_TRUE(waits(opened)) << "the open did not wait on the server";
    interrupt.Interrupt();
    const bool back = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // An open that ignored the interrupt gets its deadline moved past, so that the thread can end
    // before the assertion below returns.
    if (!back) RigTime().Advance(std::chrono::milliseconds(5000));
    server.Continue();
    ASSERT_TRUE(back) << "the open waited for its deadline";
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(failure, words);
}

}  // namespace wavetest
