#include "decoder_module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "library_symbols.h"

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

// Reads `count` bytes at `offset` of the open file; false when they are not all there.
bool ReadAt(int file, std::uint64_t offset, void* out, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(file, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Why a shared object of the program's own kind is cut short, or empty when it holds every
// byte that its program headers map: the loader maps a cut-short object whole and the run
// then faults on the pages that are not there. Anything that is not such an object is the
// loader's to refuse.
std::string CutShort(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    struct stat status {};
    std::string why;
    ElfW(Ehdr) header{};
    if (fstat(file, &status) == 0 && ReadAt(file, 0, &header, sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_phentsize == sizeof(ElfW(Phdr))) {
        const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
        std::uint64_t needed = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        if (needed <= size &&
            ReadAt(file, header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr)))) {
            for (const ElfW(Phdr) & segment : segments) {
                if (segment.p_type != PT_LOAD) continue;
                const std::uint64_t end = std::uint64_t{segment.p_offset} + segment.p_filesz;
                if (end > needed) needed = end;
            }
        }
        if (needed > size) {
            why = path + ": the file is cut short: it holds " + std::to_string(size) + " of the " +
                  std::to_string(needed) + " bytes that it maps";
        }
    }
    close(file);
    return why;
}

// The loader's own words for its last failure, after the file's path, which they begin with
// unless it was a library that the module needs that failed.
std::string LoaderWordsOn(const std::string& path) {
    const std::string words = LoaderWords("the loader gives no reason");
    if (words.compare(0, path.size() + 2, path + ": ") == 0) return words;
    return path + ": " + words;
}

LoadedModule Open(const char* file) {
    LoadedModule loaded;
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        loaded.failure = std::string(file) + ": the program's own folder cannot be read";
        return loaded;
    }
    const std::string path = folder + WAVEPLAYER_MODULE_DIR "/" + file;
    struct stat status {};
    loaded.absent = stat(path.c_str(), &status) != 0 && errno == ENOENT;
    loaded.failure = CutShort(path);
    if (!loaded.failure.empty()) return loaded;
    // Its symbols stay its own, so its library's never meet the program's.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        loaded.failure = LoaderWordsOn(path);
        return loaded;
    }
    void* entry = dlsym(module, WAVEPLAYER_DECODER_ENTRY);
    if (entry == nullptr) {
        // A module of another version names its own entry, and its table is never read.
        loaded.failure = LoaderWordsOn(path) + " (a module of another version than " +
                         std::to_string(WAVEPLAYER_DECODER_VERSION) + ")";
        dlclose(module);
        return loaded;
    }
    WaveplayerDecoderEntry get = nullptr;
    static_assert(sizeof get == sizeof entry, "a function pointer as dlsym returns it");
    std::memcpy(&get, &entry, sizeof get);
    const WaveplayerDecoder* table = get();
    if (table == nullptr || table->version != WAVEPLAYER_DECODER_VERSION) {
        loaded.failure = path + ": its table is of version " +
                         (table != nullptr ? std::to_string(table->version) : "none") + ", not " +
                         std::to_string(WAVEPLAYER_DECODER_VERSION);
        dlclose(module);
        return loaded;
    }
    loaded.table = table;
    return loaded;
}

}  // namespace

const LoadedModule& LoadModule(FrameSourceKind source) {
    switch (source) {
        case FrameSourceKind::Sndfile: {
            static const LoadedModule module = Open("sndfile.so");
            return module;
        }
        case FrameSourceKind::Mpeg: {
            static const LoadedModule module = Open("mpg123.so");
            return module;
        }
        case FrameSourceKind::CodecModule: {
            static const LoadedModule module = Open("codecs.so");
            return module;
        }
        case FrameSourceKind::RawFrames:
            break;
    }
    static const LoadedModule none;
    return none;
}

const WaveplayerDecoder* LoadDecoderModule(FrameSourceKind source) {
    return LoadModule(source).table;
}

namespace {

class ModuleDecoders final : public InstalledDecoders {
  public:
    bool Installed(FrameSourceKind source) const override { return !LoadModule(source).absent; }
    bool Decodes(FrameSourceKind source, std::uint16_t tag, const char* codec) const override {
        const WaveplayerDecoder* table = LoadDecoderModule(source);
        WaveplayerEncoding encoding{};
        encoding.tag = tag;
        encoding.codec = codec;
        return table != nullptr && table->decodes(&encoding) != 0;
    }
    std::string Unavailable(FrameSourceKind source) const override {
        return LoadModule(source).failure;
    }
};

}  // namespace

const InstalledDecoders& InstalledDecoderModules() {
    static const ModuleDecoders decoders;
    return decoders;
}
