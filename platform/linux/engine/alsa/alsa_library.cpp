#include "alsa_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <type_traits>

#include "library_symbols.h"

namespace {

// An open given up on may still call through the table while the process exits, after the
// static objects are destroyed: this has nothing to destroy.
struct Loaded {
    AlsaLibrary functions{};
    char failure[256] = {};  // the loader's words; empty once every function was found
};
static_assert(std::is_trivially_destructible<Loaded>::value, "used by threads left behind");

std::atomic<const AlsaLibrary*> loadedLibrary{nullptr};

// Keeps the loader's last words, or `otherwise` when it has none, in `failure`.
void Fail(char (&failure)[256], const char* otherwise) {
    std::snprintf(failure, sizeof failure, "%s", LoaderWords(otherwise));
}

// The address of `name` in `slot`; false, with the loader's words, when it has none.
template <class Slot>
bool Find(void* handle, const char* name, Slot& slot, char (&failure)[256]) {
    if (FindSymbol(handle, name, slot)) return true;
    Fail(failure, name);
    return false;
}

Loaded Load() {
    Loaded loaded;
    // The library's soname, which stays the same across its versions.
    void* handle = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        Fail(loaded.failure, "libasound.so.2");
        return loaded;
    }
    AlsaLibrary& f = loaded.functions;
    bool found = Find(handle, "snd_config", f.config, loaded.failure);
#define WAVEPLAYER_ALSA_FIND(name) \
    found = found && Find(handle, "snd_" #name, f.name, loaded.failure);
    WAVEPLAYER_ALSA_FUNCTIONS(WAVEPLAYER_ALSA_FIND)
#undef WAVEPLAYER_ALSA_FIND
    // Kept loaded for the process: its plugins and its configuration outlive any one output.
    if (found) loaded.failure[0] = '\0';
    return loaded;
}

}  // namespace

const AlsaLibrary* LoadAlsaLibrary(std::string& why) {
    static const Loaded loaded = Load();
    if (loaded.failure[0] != '\0') {
        why = loaded.failure;
        return nullptr;
    }
    loadedLibrary.store(&loaded.functions, std::memory_order_release);
    return &loaded.functions;
}

const AlsaLibrary* LoadedAlsaLibrary() {
    return loadedLibrary.load(std::memory_order_acquire);
}
