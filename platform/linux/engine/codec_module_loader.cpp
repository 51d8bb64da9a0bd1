/*
 * Finds the shared object beside the running program, opens it and hands out its function table
 * once the version matches. The first call to LoadCodecModule does the work and stores the outcome
 * in a static, a null one included, so a failed load is not tried again in the same run.
 */
#include "codec_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The folder of the running program, with its final slash; empty when it cannot be read.
std::string ProgramFolder() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without an error and adds no terminator, so a result that fills
    // all 4096 bytes counts as cut short.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const WaveplayerCodecs* Open() {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return nullptr;
    const std::string path = folder + WAVEPLAYER_CODECS_DIR "/" WAVEPLAYER_CODECS_FILE;
    // Its symbols stay its own, so libavcodec's never meet the program's.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    void* entry = dlsym(module, WAVEPLAYER_CODECS_ENTRY);
    WaveplayerCodecsEntry get = nullptr;
    static_assert(sizeof get == sizeof entry, "a function pointer as dlsym returns it");
    if (entry != nullptr) std::memcpy(&get, &entry, sizeof get);
    const WaveplayerCodecs* table = get ? get() : nullptr;
    // The version is read before any other field, because the rest of the table has a known layout
    // only when it matches.
    if (table == nullptr || table->version != WAVEPLAYER_CODECS_VERSION) {
        dlclose(module);
        return nullptr;
    }
    // The handle is dropped without dlclose, which keeps the table and its functions mapped.
    return table;
}

}  // namespace

const WaveplayerCodecs* LoadCodecModule() {
    static const WaveplayerCodecs* const table = Open();
    return table;
}

bool CodecModuleDecodes(std::uint16_t tag) {
    const WaveplayerCodecs* table = LoadCodecModule();
    return table != nullptr && table->decodes(tag) != 0;
}
