#include "alsa_own_default.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alsa_configuration.h"
#include "plain_default.h"

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The text of a small file; nothing when it cannot be read whole.
std::optional<std::string> SmallFile(const std::string& path, std::uint64_t size) {
    constexpr std::uint64_t kLargest = 64 * 1024;
    if (size > kLargest) return std::nullopt;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    const std::size_t got = std::fread(&text[0], 1, text.size(), file);
    std::fclose(file);
    if (got != size) return std::nullopt;
    text.resize(got);
    return text;
}

// What the file at `path` makes of the default device: nothing when it is not there or says
// nothing of it, a server's plugin, or any other device; a file that ALSA cannot read counts
// as another device, for the ALSA output to name its fault. ALSA is loaded to read only a file
// that is more than the plainest.
UserDefault DefaultIn(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return UserDefault::Unsaid;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (std::optional<std::string> text = SmallFile(path, size)) {
        if (std::optional<UserDefault> plain = PlainDefault(*text)) return *plain;
    }
    std::string unloaded;
    const AlsaLibrary* library = LoadAlsaLibrary(unloaded);
    if (library == nullptr) return UserDefault::Other;
    const AlsaLibrary& alsa = *library;
    SilenceAlsa(alsa);
    snd_config_t* top = nullptr;
    if (alsa.config_top(&top) < 0) return UserDefault::Other;
    snd_input_t* input = nullptr;
    UserDefault said = UserDefault::Other;
    if (alsa.input_stdio_open(&input, path.c_str(), "r") == 0) {
        const int loaded = alsa.config_load(top, input);
        alsa.input_close(input);
        snd_config_t* node = nullptr;
        const char* type = nullptr;
        if (loaded < 0) {
            said = UserDefault::Other;
        } else if (alsa.config_search(top, "pcm.default", &node) < 0) {
            said = UserDefault::Unsaid;
        } else if (alsa.config_get_type(node) == SND_CONFIG_TYPE_STRING) {
            // pcm.!default "pulse": the name of another device.
            said = alsa.config_get_string(node, &type) == 0 && IsServerPlugin(type)
                       ? UserDefault::ServerPlugin
                       : UserDefault::Other;
        } else {
            snd_config_t* typeNode = nullptr;
            said = alsa.config_search(node, "type", &typeNode) == 0 &&
                           alsa.config_get_string(typeNode, &type) == 0 && IsServerPlugin(type)
                       ? UserDefault::ServerPlugin
                       : UserDefault::Other;
        }
    }
    alsa.config_delete(top);
    return said;
}

// The user's files, in the order in which ALSA reads them.
std::vector<std::string> UserFiles() {
    const std::string home = Variable("HOME");
    const std::string xdg = Variable("XDG_CONFIG_HOME");
    return {home + "/.asoundrc", (xdg.empty() ? home + "/.config" : xdg) + "/alsa/asoundrc"};
}

// The last of the user's files that defines a default device other than a server's plugin;
// empty when none does.
std::string OwnDefaultFile() {
    std::string own;
    for (const std::string& file : UserFiles()) {
        const UserDefault said = DefaultIn(file);
        if (said == UserDefault::Other) own = file;
        if (said == UserDefault::ServerPlugin) own.clear();
    }
    return own;
}

struct OwnTree {
    std::mutex lock;
    bool serverHook = false;
    bool made = false;
    snd_config_t* tree = nullptr;
};

OwnTree& Own() {
    static OwnTree* const own = new OwnTree;
    return *own;
}

}  // namespace

bool AlsaDefaultIsOwnChoice() {
    if (!Variable("ALSA_CONFIG_PATH").empty()) return true;
    for (const std::string& file : UserFiles()) {
        if (DefaultIn(file) == UserDefault::Other) return true;
    }
    return false;
}

namespace {

// The default device as the user's file at `file` defines it, under `name` in `tree`.
bool AddOwnDefault(const AlsaLibrary& alsa, snd_config_t* tree, const std::string& file,
                   const char* name) {
    snd_config_t* read = nullptr;
    if (alsa.config_top(&read) < 0) return false;
    snd_input_t* input = nullptr;
    snd_config_t* definition = nullptr;
    snd_config_t* copy = nullptr;
    snd_config_t* pcms = nullptr;
    bool added = false;
    if (alsa.input_stdio_open(&input, file.c_str(), "r") == 0) {
        const int loaded = alsa.config_load(read, input);
        alsa.input_close(input);
        added = loaded >= 0 && alsa.config_search(read, "pcm.default", &definition) == 0 &&
                alsa.config_copy(&copy, definition) >= 0;
        if (added) {
            added = alsa.config_set_id(copy, name) == 0 &&
                    alsa.config_search(tree, "pcm", &pcms) == 0 && alsa.config_add(pcms, copy) == 0;
            if (!added) alsa.config_delete(copy);
        }
    }
    alsa.config_delete(read);
    return added;
}

}  // namespace

const char kOwnDefaultName[] = "waveplayer_own_default";

void ExpectServerHook() {
    OwnTree& own = Own();
    std::lock_guard<std::mutex> hold(own.lock);
    own.serverHook = true;
}

snd_config_t* OwnConfiguration(const AlsaLibrary& alsa) {
    OwnTree& own = Own();
    std::lock_guard<std::mutex> hold(own.lock);
    if (own.made || !own.serverHook) return own.tree;
    own.made = true;
    // A configuration that ALSA_CONFIG_PATH names is all that ALSA reads: the user's files
    // are not part of it.
    if (!Variable("ALSA_CONFIG_PATH").empty()) return nullptr;
    const std::string file = OwnDefaultFile();
    if (file.empty() || *alsa.config == nullptr) return nullptr;
    snd_config_t* tree = nullptr;
    if (alsa.config_copy(&tree, *alsa.config) < 0) return nullptr;
    if (!AddOwnDefault(alsa, tree, file, kOwnDefaultName)) {
        alsa.config_delete(tree);
        return nullptr;
    }
    own.tree = tree;
    return tree;
}

void ReleaseOwnConfiguration(const AlsaLibrary& alsa) {
    OwnTree& own = Own();
    std::lock_guard<std::mutex> hold(own.lock);
    if (own.tree != nullptr) alsa.config_delete(own.tree);
    own.tree = nullptr;
    own.made = false;
}
