// PulseAudio's protocol as this client speaks it, without a real server: the reader of the
// server's values, which never reads past what came; where the servers are looked for; and a
// server that answers with nonsense, or not at all, which ends the open in words and at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pulse_host_lookup.h"
#include "pulse_output.h"
#include "pulse_server_search.h"
#include "pulse_tags.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"
#include "time_source.h"

namespace wavetest {
namespace {

using Octets = std::vector<std::uint8_t>;

// Each value taken whole, or not at all: a short one, one of another kind and a text with no
// end leave the reader where it was, and the next read of the right kind goes on from there.
TEST(TagReaderTest, TakesOnlyWholeValuesOfTheKindAsked) {
    const struct {
        const char* name;
        Octets bytes;
        bool u32, string, usec, flag;
    } cases[] = {
        {"Empty", {}, false, false, false, false},
        {"ShortNumber", {'L', 0, 0, 1}, false, false, false, false},
        {"Number", {'L', 0, 0, 1, 2}, true, false, false, false},
        {"TextWithNoEnd", {'t', 'a', 'b'}, false, false, false, false},
        {"Text", {'t', 'a', 'b', 0}, false, true, false, false},
        {"NullText", {'N'}, false, true, false, false},
        {"ShortTime", {'U', 0, 0, 0, 0, 0, 0, 0}, false, false, false, false},
        {"Time", {'U', 0, 0, 0, 0, 0, 0, 0, 9}, false, false, true, false},
        {"Flag", {'1'}, false, false, false, true},
        {"UnknownTag", {'?', 0, 0, 0, 0}, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TagReader reader(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(reader.U32().has_value(), c.u32);
        EXPECT_EQ(reader.String().has_value(), c.string);
        EXPECT_EQ(reader.Usec().has_value(), c.usec);
        EXPECT_EQ(reader.Bool().has_value(), c.flag);
    }
    TagWriter writer;
    writer.U32(0x01020304).String("sink").String("").Bool(false);
    TagReader reader(writer.Bytes().data(), writer.Bytes().size());
    EXPECT_FALSE(reader.Bool());
    EXPECT_EQ(reader.U32(), 0x01020304u);
    EXPECT_EQ(reader.String(), "sink");
    EXPECT_EQ(reader.String(), "");
    EXPECT_EQ(reader.Bool(), false);
    EXPECT_FALSE(reader.U32());
}

// The variables of PulseAudio's clients, set for one test and put back after it.
class ClientVariables {
  public:
    explicit ClientVariables(std::vector<std::pair<const char*, std::string>> values) {
        for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_COOKIE", "PULSE_CLIENTCONFIG",
                                 "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name, value.c_str(), 1);
    }
    ~ClientVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string Listed(const std::vector<ServerAddress>& servers) {
    std::string listed;
    for (const ServerAddress& server : servers)
        listed += (server.host.empty() ? server.path : server.host + " " + server.port) + ";";
    return listed;
}

TEST(PulseServerSearchTest, ListsTheServersAsPulseAudiosClientsDo) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> variables;
        const char* listed;
    } cases[] = {
        {"Default",
         {{"XDG_RUNTIME_DIR", "/run/user/7"}},
         "/run/user/7/pulse/native;/var/run/pulse/native;"},
        {"RuntimePath",
         {{"PULSE_RUNTIME_PATH", "/p"}, {"XDG_RUNTIME_DIR", "/x"}},
         "/p/native;/var/run/pulse/native;"},
        {"Named",
         {{"PULSE_SERVER", "unix:/a /b tcp:host:4000 tcp6:[::1]:5 plain 127.0.0.1 {x}unix:/c"}},
         "/a;/b;host 4000;::1 5;plain 4713;127.0.0.1 4713;"},
        {"EmptyEntries", {{"PULSE_SERVER", "tcp: unix: [::1"}}, ";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientVariables variables(c.variables);
        EXPECT_EQ(Listed(PulseServers(ReadPulseClientSettings())), c.listed);
    }
}

TEST(PulseServerSearchTest, TheEnvironmentStandsOverTheClientsConfiguration) {
    TempDir folder;
    const std::string config = folder.Write("client.conf",
                                            "; a comment\n"
                                            "default-server = unix:/from-file\n"
                                            "  default-sink=speakers  \n"
                                            "cookie-file = /the/cookie\n");
    ASSERT_EQ(::mkdir((folder.Path() + "/client.conf.d").c_str(), 0700), 0);
    folder.Write("client.conf.d/10-later.conf", "default-sink = headphones\n");
    {
        ClientVariables variables({{"PULSE_CLIENTCONFIG", config}});
        const PulseClientSettings settings = ReadPulseClientSettings();
        EXPECT_EQ(settings.server, "unix:/from-file");
        EXPECT_EQ(settings.sink, "headphones") << "the .d folder is read after the file";
        EXPECT_EQ(settings.cookieFile, "/the/cookie");
    }
    ClientVariables variables({{"PULSE_CLIENTCONFIG", config},
                               {"PULSE_SERVER", "/env"},
                               {"PULSE_SINK", "env-sink"},
                               {"PULSE_COOKIE", "/env/cookie"}});
    const PulseClientSettings settings = ReadPulseClientSettings();
    EXPECT_EQ(settings.server, "/env");
    EXPECT_EQ(settings.sink, "env-sink");
    EXPECT_EQ(settings.cookieFile, "/env/cookie");
}

TEST(PulseServerSearchTest, ReadsEveryLineOfTheFileWhereverItEnds) {
    const std::string longSink(9000, 's');
    const struct {
        const char* name;
        std::string text;
        std::string sink;
    } cases[] = {
        {"NoLineBreakAtTheEnd", "default-sink = speakers", "speakers"},
        {"CarriageReturns", "; a comment\r\ndefault-sink = speakers\r\n", "speakers"},
        {"PastALongLine", "; " + std::string(10000, 'x') + "\ndefault-sink = speakers\n",
         "speakers"},
        {"ALongValue", "default-sink = " + longSink + "\n", longSink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string config = folder.Write("client.conf", c.text);
        ClientVariables variables({{"PULSE_CLIENTCONFIG", config}});
        EXPECT_EQ(ReadPulseClientSettings().sink, c.sink);
    }
}

// A packet from the server: the descriptor, then a command built of tagged values.
Octets Packet(const TagWriter& command, std::uint32_t declaredLength = 0) {
    const Octets& payload = command.Bytes();
    const std::uint32_t length =
        declaredLength != 0 ? declaredLength : static_cast<std::uint32_t>(payload.size());
    Octets packet;
    for (std::uint32_t word : {length, 0xFFFFFFFFu, 0u, 0u, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            packet.push_back(static_cast<std::uint8_t>(word >> shift));
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

TagWriter Answer(std::uint32_t command) {
    TagWriter answer;
    answer.U32(command).U32(0);  // the tag of the client's first command
    return answer;
}

// A server on a socket of its own that takes one connection, reads what comes first and
// answers with `answer`, then hangs up.
class OneAnswerServer {
  public:
    OneAnswerServer(const std::string& path, Octets answer) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listening_, 1) == 0;
        served_ = std::async(std::launch::async, [this, answer] {
            const int client = ::accept(listening_, nullptr, nullptr);
            if (client < 0) return;
            std::uint8_t first[4096];
            const ssize_t got = ::recv(client, first, sizeof first, 0);
            if (got > 0) received_.assign(first, first + got);
            if (!answer.empty()) (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        });
    }
    ~OneAnswerServer() {
        ::shutdown(listening_, SHUT_RDWR);
        served_.wait();
        ::close(listening_);
    }
    bool Bound() const { return bound_; }
    // What the client sent first, once the server has hung up.
    const Octets& Received() {
        served_.wait();
        return received_;
    }

  private:
    int listening_;
    bool bound_;
    Octets received_;
    std::future<void> served_;
};

TEST(PulseFakeServerTest, NonsenseEndsTheOpenInWordsAtOnce) {
    const struct {
        const char* name;
        Octets answer;
        const char* words;
    } cases[] = {
        {"HangsUp", {}, "Connection terminated"},
        {"AnswersWithAHugePacket", Packet(Answer(2).U32(32), 0xFFFFFFF0u), "Protocol error"},
        {"AnswersWithNoVersion", Packet(Answer(2)), "Protocol error"},
        {"AnswersWithNoCommand", Packet(TagWriter().String("?")), "Protocol error"},
        {"SpeaksTooOldAVersion", Packet(Answer(2).U32(8)), "Incompatible protocol version"},
        {"RefusesTheClient", Packet(Answer(0).U32(1)), "Access denied"},
        {"RefusesWithNoReason", Packet(Answer(0)), "Protocol error"},
        {"GivesAnUnknownError", Packet(Answer(0).U32(999)), "Unknown error code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string socket = folder.Path() + "/native";
        OneAnswerServer server(socket, c.answer);
        ASSERT_TRUE(server.Bound());
        ClientVariables variables({{"PULSE_SERVER", "unix:" + socket}});
        OpenInterrupt interrupt;
        const auto start = std::chrono::steady_clock::now();
        OutputResult<std::unique_ptr<SoundOutput>> output =
            OpenPulseOutput(interrupt, SystemTime());
        ASSERT_TRUE(output.Failed());
        EXPECT_EQ(output.Failure().words,
                  std::string("cannot reach the PulseAudio server: ") + c.words);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
}

// The cookie that PULSE_COOKIE names goes to the server whole, with the version the client
// speaks, in its first command.
TEST(PulseFakeServerTest, TheClientShowsTheCookieNamed) {
    TempDir folder;
    Octets cookie(256);
    for (std::size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::string cookiePath = folder.Write("cookie", Bytes(cookie.begin(), cookie.end()));
    const std::string socket = folder.Path() + "/native";
    OneAnswerServer server(socket, {});
    ASSERT_TRUE(server.Bound());
    ClientVariables variables({{"PULSE_SERVER", socket}, {"PULSE_COOKIE", cookiePath}});
    OpenInterrupt interrupt;
    EXPECT_TRUE(OpenPulseOutput(interrupt, SystemTime()).Failed());
    TagWriter auth;
    auth.U32(8).U32(0).U32(32).Arbitrary(cookie.data(), cookie.size());
    const Octets& received = server.Received();
    EXPECT_NE(
        std::search(received.begin(), received.end(), auth.Bytes().begin(), auth.Bytes().end()),
        received.end());
}

// A resolver whose name server is away until the test lets it answer; an address in digits it
// takes at once, as getaddrinfo does. Each hold stands for the lookups begun while it lasts,
// so a lookup given up on and left behind ends once released.
class HeldResolver {
  public:
    static void Hold() {
        std::lock_guard<std::mutex> hold(lock_);
        ++held_;
    }
    static void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = held_;
        changed_.notify_all();
    }
    static int Resolve(const char* host, const char* port, const addrinfo* hints,
                       addrinfo** found) {
        if ((hints->ai_flags & AI_NUMERICHOST) != 0) return ::getaddrinfo(host, port, hints, found);
        std::unique_lock<std::mutex> hold(lock_);
        const int mine = held_;
        changed_.wait(hold, [mine] { return released_ >= mine; });
        return ::getaddrinfo("127.0.0.1", port, hints, found);
    }

  private:
    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline int held_ = 0;
    static inline int released_ = 0;
};

int PortOf(const addrinfo& address) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address.ai_addr)->sin_port);
}

// A server named by its host is looked up within the open's deadline: the answer when it
// comes, and the open's own words when it does not come by then, or the open is stopped; an
// address in digits asks no resolver.
TEST(PulseHostLookupTest, AResolverThatDoesNotAnswerIsGivenUpOnAtTheDeadline) {
    enum class Then { Answer, StayAway, Stop };
    const struct {
        const char* name;
        const char* host;
        Then then;
        const char* words;  // null for addresses
    } cases[] = {
        {"InDigits", "127.0.0.1", Then::StayAway, nullptr},
        {"Answers", "sound.example", Then::Answer, nullptr},
        {"NeverAnswers", "sound.example", Then::StayAway, "no answer within 5 s"},
        {"IsStopped", "sound.example", Then::Stop, "playback was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        OpenInterrupt interrupt;
        HeldResolver::Hold();
        std::future<OutputResult<AddressList>> lookup = std::async(std::launch::async, [&] {
            return LookUpHost(c.host, "4713", time, interrupt, HeldResolver::Resolve);
        });
        // In digits, the answer comes with no wait at all. Nothing here stops the test before
        // the resolver is let go, so a lookup that waits on it cannot hold the test for ever.
        if (std::string(c.host) != "127.0.0.1") {
            EXPECT_TRUE(time.UntilWaiting(1));
            if (c.then == Then::Answer) HeldResolver::Release();
            if (c.then == Then::Stop) interrupt.Interrupt();
            if (c.then == Then::StayAway) {
                EXPECT_TRUE(time.Step(std::chrono::milliseconds(4900)));
                EXPECT_NE(lookup.wait_for(std::chrono::seconds(0)), std::future_status::ready);
                time.Advance(std::chrono::milliseconds(100));
            }
        }
        const bool came = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        HeldResolver::Release();
        OutputResult<AddressList> found = lookup.get();
        EXPECT_TRUE(came) << "the lookup waited for the resolver past its deadline";
        if (c.words != nullptr) {
            ASSERT_TRUE(found.Failed());
            EXPECT_EQ(found.Failure().words, c.words);
        } else {
            ASSERT_FALSE(found.Failed()) << found.Failure().words;
            ASSERT_NE(found->get(), nullptr);
            EXPECT_EQ(PortOf(**found), 4713);
        }
    }
}

}  // namespace
}  // namespace wavetest
