/*
 * Speaks to a sound server over a non-blocking socket, with an eventfd beside it that ends a wait
 * early. Outgoing bytes gather in out_, where those before outSent_ are already sent, and Round
 * sends more of them once poll reports room. Incoming bytes gather in in_ until TakePackets finds
 * whole packets there. Failure has two stages: sendFailure_ stops the sending but lets the
 * server's last words be read, and failure_ then ends the connection for good.
 */
#include "pulse_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kDescriptorBytes = 20;
// The largest packet taken from the server: its answers to this client are small, and it
// sends no frames to a playback stream; a larger one is a fault, not a reason to hold it.
constexpr std::uint32_t kLargestPacket = 1 << 20;
constexpr std::size_t kReadBlock = 64 * 1024;
// Together with kReadBlock this limits a round to 2 MiB; what is left stays in the socket, and the
// next poll reports it again.
constexpr int kReadBlocksPerRound = 32;

// Highest byte first, by shifts of 24, 16, 8 and 0: 276 is stored as 0, 0, 1, 20.
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
    // Each byte is widened to unsigned before its shift, since a byte of 128 or more shifted by 24
    // would not fit a signed int.
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

void Descriptor(std::uint8_t (&descriptor)[kDescriptorBytes], std::uint32_t length,
                std::uint32_t channel) {
    // The words after the length and the channel stay zero in both commands and frames.
    std::memset(descriptor, 0, sizeof descriptor);
    Put32(descriptor, length);
    Put32(descriptor + 4, channel);
}

// A connected socket, or -1.
int ConnectLocal(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its closing zero, so one exactly as long as sun_path is
    // refused rather than cut to another name.
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) return -1;
    // A local connect is not left under way: it succeeds at once or fails, with EAGAIN when the
    // listener's backlog is full, and so EAGAIN counts as a failure here.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return socket;
    ::close(socket);
    return -1;
}

// The first of `addresses` whose connection is under way, or -1.
int ConnectNetwork(const addrinfo* addresses) {
    for (const addrinfo* at = addresses; at != nullptr; at = at->ai_next) {
        const int socket =
            ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0) continue;
        // Only an address that fails at once gives way to the next. One still in progress is
        // settled on, and if it is refused later, that shows as an error of a send or a receive.
        if (::connect(socket, at->ai_addr, at->ai_addrlen) == 0 || errno == EINPROGRESS) {
            // Small commands leave at once, instead of being held back until earlier data is
            // acknowledged.
            const int on = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return socket;
        }
        ::close(socket);
    }
    return -1;
}

}  // namespace

std::optional<PulseConnection> PulseConnection::Around(int socket, bool local) {
    // The socket is owned from here on, so it is closed when no eventfd can be had. A negative one
    // passes through, which lets the callers hand over a failed connect unchecked.
    if (socket < 0) return std::nullopt;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(socket);
        return std::nullopt;
    }
    return PulseConnection(socket, wake, local);
}

std::optional<PulseConnection> PulseConnection::ToLocal(const std::string& path) {
    return Around(ConnectLocal(path), true);
}

std::optional<PulseConnection> PulseConnection::ToNetwork(const addrinfo* addresses) {
    return Around(ConnectNetwork(addresses), false);
}

PulseConnection::PulseConnection(PulseConnection&& other) noexcept
    : socket_(other.socket_),
      wake_(other.wake_),
      local_(other.local_),
      credentialsSent_(other.credentialsSent_),
      out_(std::move(other.out_)),
      outSent_(other.outSent_),
      in_(std::move(other.in_)),
      sendFailure_(other.sendFailure_),
      failure_(other.failure_) {
    // The emptied object's destructor must not close descriptors that now belong to this one.
    other.socket_ = -1;
    other.wake_ = -1;
}

PulseConnection::~PulseConnection() {
    if (socket_ >= 0) ::close(socket_);
    if (wake_ >= 0) ::close(wake_);
}

void PulseConnection::Send(const TagWriter& command) {
    const std::vector<std::uint8_t>& payload = command.Bytes();
    std::uint8_t descriptor[kDescriptorBytes];
    Descriptor(descriptor, static_cast<std::uint32_t>(payload.size()), pulse_wire::kControlChannel);
    // Appended behind whatever still waits, so a command cannot land inside a half-sent packet.
    // Unlike frames, commands are taken even when there is a backlog.
    out_.insert(out_.end(), descriptor, descriptor + kDescriptorBytes);
    out_.insert(out_.end(), payload.begin(), payload.end());
    SendQueued();
}

bool PulseConnection::SendFrames(std::uint32_t channel, const void* frames, std::size_t bytes) {
    // After a failure the frames are dropped but count as taken: false would tell the caller to
    // try again later, while the break itself is told by Failure.
    if (failure_ || sendFailure_) return true;
    if (outSent_ < out_.size()) return false;
    std::uint8_t descriptor[kDescriptorBytes];
    Descriptor(descriptor, static_cast<std::uint32_t>(bytes), channel);
    // Descriptor and frames go out in one call straight from the caller's memory, and only what
    // the socket leaves over is copied. The cast is needed because iovec has no const form;
    // sendmsg only reads.
    iovec parts[2] = {{descriptor, kDescriptorBytes}, {const_cast<void*>(frames), bytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN) {
        SendFailed(errno);
        return true;
    }
    // What the socket did not take waits for it, in order.
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    out_.clear();
    outSent_ = 0;
    // For 1000 bytes of frames the packet is 1020 long. If the socket took 12, the descriptor's
    // last 8 bytes and all the frames are queued; if it took 520, the frames from byte 500 on;
    // after EAGAIN, the whole packet.
    if (done < kDescriptorBytes)
        out_.insert(out_.end(), descriptor + done, descriptor + kDescriptorBytes);
    const std::size_t framesDone = done > kDescriptorBytes ? done - kDescriptorBytes : 0;
    const auto* first = static_cast<const std::uint8_t*>(frames);
    out_.insert(out_.end(), first + framesDone, first + bytes);
    return true;
}

void PulseConnection::SendFailed(int error) {
    sendFailure_ = error == ECONNREFUSED ? pulse_wire::Error::ConnectionRefused
                                         : pulse_wire::Error::ConnectionTerminated;
    // With the queue empty, Backlogged turns false and Round no longer polls for room to send.
    out_.clear();
    outSent_ = 0;
}

void PulseConnection::SendQueued() {
    while (outSent_ < out_.size() && !failure_ && !sendFailure_) {
        iovec part{out_.data() + outSent_, out_.size() - outSent_};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // A server of the same user trusts a client that shows its credentials.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
        if (local_ && !credentialsSent_) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_CREDENTIALS;
            header->cmsg_len = CMSG_LEN(sizeof(ucred));
            const ucred credentials{::getpid(), ::getuid(), ::getgid()};
            std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
        }
        const ssize_t sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) SendFailed(errno);
            return;
        }
        // Set only once sendmsg has taken bytes, so a first try that ends in EAGAIN shows the
        // credentials again on the next.
        credentialsSent_ = true;
        outSent_ += static_cast<std::size_t>(sent);
    }
    if (outSent_ == out_.size()) {
        out_.clear();
        outSent_ = 0;
    }
}

bool PulseConnection::Receive(const std::function<void(TagReader&)>& command) {
    bool ended = false;
    // A round reads a bounded share, so that a server that never stops sending neither holds
    // the thread nor fills its memory.
    for (int block = 0; block < kReadBlocksPerRound && !ended && !failure_; ++block) {
        const std::size_t had = in_.size();
        in_.resize(had + kReadBlock);
        const ssize_t got = ::recv(socket_, in_.data() + had, kReadBlock, MSG_DONTWAIT);
        // Kept at once, before a later call can change errno.
        const int error = errno;
        in_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0 && error == EINTR) continue;
        if (got < 0 && error == ECONNREFUSED) sendFailure_ = pulse_wire::Error::ConnectionRefused;
        ended = got == 0 || (got < 0 && error != EAGAIN);
        // What came before the connection ended is taken first: the server's last words.
        TakePackets(command);
        if (got < 0) break;
    }
    // A refusal met earlier is the better reason, since later calls on the same socket may report
    // only that it has ended.
    if (ended) Fail(sendFailure_.value_or(pulse_wire::Error::ConnectionTerminated));
    return !failure_;
}

void PulseConnection::TakePackets(const std::function<void(TagReader&)>& command) {
    std::size_t at = 0;
    // `at` is where the first packet not yet taken begins. With 50 bytes held and a first length
    // of 10, that packet ends at 30; if the next descriptor announces 5 more bytes, its 20 bytes
    // stay in in_ for a later read.
    while (in_.size() - at >= kDescriptorBytes) {
        const std::uint32_t length = Get32(in_.data() + at);
        const std::uint32_t channel = Get32(in_.data() + at + 4);
        // Checked before waiting for the payload, or in_ would grow towards whatever length was
        // announced.
        if (length > kLargestPacket) {
            Fail(pulse_wire::Error::Protocol);
            break;
        }
        if (in_.size() - at - kDescriptorBytes < length) break;
        // Frames on a stream's channel are not for a playback stream; they are passed over.
        if (channel == pulse_wire::kControlChannel) {
            // The reader looks into in_ itself, so `command` must not start another Round on this
            // connection.
            TagReader reader(in_.data() + at + kDescriptorBytes, length);
            command(reader);
        }
        at += kDescriptorBytes + length;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
}

int PulseConnection::Round(std::chrono::milliseconds time,
                           const std::function<void(TagReader&)>& command) {
    if (failure_) return -1;
    SendQueued();
    // Room to send is asked for only while bytes wait; an idle socket nearly always has room and
    // would end every wait at once.
    pollfd watched[2] = {{socket_, static_cast<short>(POLLIN | (Backlogged() ? POLLOUT : 0)), 0},
                         {wake_, POLLIN, 0}};
    // Once a send has failed, only what the server said before it hung up is left to read.
    const long long milliseconds = sendFailure_ ? 0 : std::max<long long>(0, time.count());
    const int ready =
        ::poll(watched, 2, static_cast<int>(std::min<long long>(milliseconds, 1 << 30)));
    // A signal counts as something ready, so that callers which stop at 0 do not take it for the
    // time running out.
    if (ready < 0) return errno == EINTR ? 1 : -1;
    if (watched[1].revents != 0) {
        std::uint64_t count;
        // The first read resets the counter, however many wakes it holds, and the next fails with
        // EAGAIN and ends the loop. A counter left standing would cut every later wait short.
        while (::read(wake_, &count, sizeof count) > 0) {
        }
    }
    if ((watched[0].revents & POLLOUT) != 0) SendQueued();
    const bool readable = (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (readable) Receive(command);
    // Nothing more to read after a failed send means that the server's last words are in, so the
    // failure becomes final.
    if (sendFailure_ && !readable) Fail(*sendFailure_);
    return failure_ ? -1 : ready;
}

void PulseConnection::Wake() {
    // The count stays in the eventfd until a Round reads it, so a wake that comes before the poll
    // is not lost.
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
