#include "alsa_own_default.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "alsa_configuration.h"

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool IsServerPlugin(const char* type) {
    return std::strcmp(type, "pulse") == 0 || std::strcmp(type, "pipewire") == 0;
}

// What the file at `path` makes of the default device: nothing when it is not there or says
// nothing of it; true when it is a server's plugin; false for any other device, and for a file
// that ALSA cannot read, whose fault the ALSA output names.
enum class Default { Unsaid, ServerPlugin, Other };

Default DefaultIn(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return Default::Unsaid;
    snd_config_t* top = nullptr;
    if (snd_config_top(&top) < 0) return Default::Other;
    snd_input_t* input = nullptr;
    Default said = Default::Other;
    if (snd_input_stdio_open(&input, path.c_str(), "r") == 0) {
        const int loaded = snd_config_load(top, input);
        snd_input_close(input);
        snd_config_t* node = nullptr;
        const char* type = nullptr;
        if (loaded < 0) {
            said = Default::Other;
        } else if (snd_config_search(top, "pcm.default", &node) < 0) {
            said = Default::Unsaid;
        } else if (snd_config_get_type(node) == SND_CONFIG_TYPE_STRING) {
            // pcm.!default "pulse": the name of another device.
            said = snd_config_get_string(node, &type) == 0 && IsServerPlugin(type)
                       ? Default::ServerPlugin
                       : Default::Other;
        } else {
            snd_config_t* typeNode = nullptr;
            said = snd_config_search(node, "type", &typeNode) == 0 &&
                           snd_config_get_string(typeNode, &type) == 0 && IsServerPlugin(type)
                       ? Default::ServerPlugin
                       : Default::Other;
        }
    }
    snd_config_delete(top);
    return said;
}

}  // namespace

bool AlsaDefaultIsOwnChoice() {
    if (!Variable("ALSA_CONFIG_PATH").empty()) return true;
    SilenceAlsa();
    const std::string home = Variable("HOME");
    const std::string xdg = Variable("XDG_CONFIG_HOME");
    const std::string files[] = {home + "/.asoundrc",
                                 (xdg.empty() ? home + "/.config" : xdg) + "/alsa/asoundrc"};
    for (const std::string& file : files) {
        if (DefaultIn(file) == Default::Other) return true;
    }
    return false;
}
