#include "command_check.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "mci.h"
#include "mci_command.h"
#include "seed_corpus.h"
#include "support/temp_dir.h"

namespace wavefuzz {
namespace {

// Enough for every sequence the player sends, and few enough to keep an input quick.
constexpr std::size_t kMaxCommands = 64;
// Reply buffers of these sizes in turn: the player's own, none at all, and ones too small
// for most answers.
constexpr UINT kReplySizes[] = {256, 0, 1, 2, 8};

// The working folder: the fixture files, and a HOME whose ALSA configuration sends the
// default device nowhere, with a sound server named that is not there (a running one would
// take over the default device, and looking for one leaves a folder in /tmp each time). Set
// up once, before ALSA first reads its configuration.
bool PrepareFolder() {
    static wavetest::TempDir folder;
    folder.Write(".asoundrc", std::string("pcm.!default { type null }\n"));
    for (const Seed& fixture : CommandFixtures())
        folder.Write(fixture.name, fixture.bytes);
    const std::string noServer = "unix:" + folder.Path() + "/no-sound-server";
    return setenv("HOME", folder.Path().c_str(), 1) == 0 &&
           setenv("PULSE_SERVER", noServer.c_str(), 1) == 0 && chdir(folder.Path().c_str()) == 0;
}

std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size && lines.size() <= kMaxCommands; ++i) {
        if (data[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (lines.size() > kMaxCommands) lines.resize(kMaxCommands);
    return lines;
}

bool AllDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Sends one command with a reply buffer of exactly `replySize` bytes, so that the address
// sanitizer sees any write past it, and checks the reply.
std::string Send(const std::string& text, UINT replySize, std::set<std::string>& aliases) {
    std::unique_ptr<char[]> reply(replySize > 0 ? new char[replySize] : nullptr);
    if (replySize > 0) std::memset(reply.get(), '?', replySize);
    MCIERROR result = mciSendStringA(text.c_str(), reply.get(), replySize, nullptr);

    MciCommand command;
    MCIERROR parsed = ParseMciCommand(text.c_str(), command);
    if (parsed != 0 && result != parsed) {
        return "the interpreter answered " + std::to_string(result) + " to a command the parser " +
               "refuses with " + std::to_string(parsed) + ": " + text;
    }
    if (replySize > 0 && std::memchr(reply.get(), '\0', replySize) == nullptr) {
        return "the reply is not terminated within its buffer: " + text;
    }
    if (result != 0) return "";
    if (replySize > 0) {
        bool isStatus = command.verb == MciVerb::Status;
        if (isStatus && !AllDigits(reply.get())) return "a status reply that is not a number";
        if (!isStatus && reply[0] != '\0') return "a reply to a command that has none: " + text;
    }
    if (command.verb == MciVerb::Open) aliases.insert(command.alias);
    if (command.verb == MciVerb::Close) aliases.erase(command.alias);
    return "";
}

}  // namespace

std::string CheckCommandInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = PrepareFolder();
    if (!prepared) return "the working folder cannot be set up";

    std::set<std::string> aliases;
    std::string fault;
    std::vector<std::string> lines = Lines(data, size);
    for (std::size_t i = 0; i < lines.size() && fault.empty(); ++i)
        fault = Send(lines[i], kReplySizes[i % std::size(kReplySizes)], aliases);

    // Every device that was opened can be closed by its alias, and is gone afterwards; so
    // no input leaves anything behind for the next.
    for (const std::string& alias : aliases) {
        if (mciSendStringA(("close " + alias).c_str(), nullptr, 0, nullptr) != 0 && fault.empty()) {
            fault = "the device opened as \"" + alias + "\" cannot be closed by that alias";
        }
        char reply[256];
        MCIERROR gone =
            mciSendStringA(("status " + alias + " length").c_str(), reply, sizeof reply, nullptr);
        if (gone != MCIERR_INVALID_DEVICE_ID && fault.empty()) {
            fault = "the device \"" + alias + "\" is still there after it was closed";
        }
    }
    return fault;
}

}  // namespace wavefuzz
