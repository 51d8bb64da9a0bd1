#include "decoder_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The folder of the running program, with its final slash; empty when it cannot be read.
std::string ProgramFolder() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const WaveplayerDecoder* Open(const char* file) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return nullptr;
    const std::string path = folder + WAVEPLAYER_MODULE_DIR "/" + file;
    // Its symbols stay its own, so its library's never meet the program's.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    void* entry = dlsym(module, WAVEPLAYER_DECODER_ENTRY);
    WaveplayerDecoderEntry get = nullptr;
    static_assert(sizeof get == sizeof entry, "a function pointer as dlsym returns it");
    if (entry != nullptr) std::memcpy(&get, &entry, sizeof get);
    const WaveplayerDecoder* table = get ? get() : nullptr;
    if (table == nullptr || table->version != WAVEPLAYER_DECODER_VERSION) {
        dlclose(module);
        return nullptr;
    }
    return table;
}

}  // namespace

const WaveplayerDecoder* LoadDecoderModule(FrameSourceKind source) {
    switch (source) {
        case FrameSourceKind::Sndfile: {
            static const WaveplayerDecoder* const table = Open("sndfile.so");
            return table;
        }
        case FrameSourceKind::Mpeg: {
            static const WaveplayerDecoder* const table = Open("mpg123.so");
            return table;
        }
        case FrameSourceKind::CodecModule: {
            static const WaveplayerDecoder* const table = Open("codecs.so");
            return table;
        }
        case FrameSourceKind::RawFrames:
            break;
    }
    return nullptr;
}

namespace {

class ModuleDecoders final : public InstalledDecoders {
  public:
    bool Installed(FrameSourceKind source) const override {
        return LoadDecoderModule(source) != nullptr;
    }
    bool Decodes(FrameSourceKind source, std::uint16_t tag, const char* codec) const override {
        const WaveplayerDecoder* table = LoadDecoderModule(source);
        WaveplayerEncoding encoding{};
        encoding.tag = tag;
        encoding.codec = codec;
        return table != nullptr && table->decodes(&encoding) != 0;
    }
};

}  // namespace

const InstalledDecoders& InstalledDecoderModules() {
    static const ModuleDecoders decoders;
    return decoders;
}
