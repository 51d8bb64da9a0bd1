// One connection to a PulseAudio-protocol server: the socket, the packets that go out in the
// order they were sent, and the commands that come in, taken apart from the byte stream. A
// packet is a 20-byte descriptor (its length, its channel, a seek offset and flags, each in
// network order), then its payload: a command on the control channel, frames on a stream's.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pulse_tags.h"
#include "pulse_wire.h"

class PulseConnection {
  public:
    // Connects to the server's socket at `path`; nothing when it takes no connection.
    static std::optional<PulseConnection> ToLocal(const std::string& path);
    // Connects to the first of `addresses` that a connection can be started to, without
    // waiting for it to be taken; nothing when none can.
    static std::optional<PulseConnection> ToNetwork(const addrinfo* addresses);

    PulseConnection(PulseConnection&& other) noexcept;
    PulseConnection& operator=(PulseConnection&&) = delete;
    PulseConnection(const PulseConnection&) = delete;
    ~PulseConnection();

    // Queues a command; the first also carries this process's credentials on a local socket,
    // by which a server of the same user knows it.
    void Send(const TagWriter& command);
    // Queues `bytes` of frames for the stream on `channel`, sent as far as the socket takes
    // them at once; false, taking nothing, while earlier ones still wait to be sent.
    bool SendFrames(std::uint32_t channel, const void* frames, std::size_t bytes);
    // Whether queued bytes still wait for the socket.
    bool Backlogged() const { return outSent_ < out_.size(); }

    // Waits up to `time` for the socket or Wake, sends what the socket takes and reads what
    // came, calling `command` with each command received. Returns how many of the socket and
    // the wake were ready (0 when the time ran out), or -1 once the connection is broken (see
    // Failure).
    int Round(std::chrono::milliseconds time, const std::function<void(TagReader&)>& command);
    // Cuts the wait of a Round short; any thread may call it.
    void Wake();

    // Why the connection is broken, in the server's error codes; nothing while it is up.
    std::optional<pulse_wire::Error> Failure() const { return failure_; }

  private:
    PulseConnection(int socket, int wake, bool local)
        : socket_(socket), wake_(wake), local_(local) {}
    // The connection on `socket`, which it then owns; nothing when there is no socket.
    static std::optional<PulseConnection> Around(int socket, bool local);
    void SendQueued();
    // A send failed: nothing more is sent, and the connection is broken once what came before
    // has been read.
    void SendFailed(int error);
    bool Receive(const std::function<void(TagReader&)>& command);
    // Calls `command` with each whole command received, and passes over frames.
    void TakePackets(const std::function<void(TagReader&)>& command);
    void Fail(pulse_wire::Error error) {
        if (!failure_) failure_ = error;
    }

    int socket_;
    int wake_;  // an eventfd
    bool local_;
    bool credentialsSent_ = false;
    std::vector<std::uint8_t> out_;  // queued bytes, from outSent_ on
    std::size_t outSent_ = 0;
    std::vector<std::uint8_t> in_;  // received bytes not yet taken apart
    std::optional<pulse_wire::Error> sendFailure_;
    std::optional<pulse_wire::Error> failure_;
};
