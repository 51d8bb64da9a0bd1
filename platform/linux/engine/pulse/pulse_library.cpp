#include "pulse_library.h"

#include <dlfcn.h>

#include "library_symbols.h"

namespace {

struct Loaded {
    PulseLibrary functions{};
    std::string failure;  // empty once every function was found
};

// Stores the address of `name` in `slot`; false, with the loader's words, when it has none.
template <class Function>
bool Find(void* handle, const char* name, Function& slot, std::string& failure) {
    if (FindSymbol(handle, name, slot)) return true;
    failure = LoaderWords(name);
    return false;
}

Loaded Load() {
    Loaded loaded;
    // The library's soname, which stays the same across its versions.
    void* handle = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.failure = LoaderWords("libpulse.so.0");
        return loaded;
    }
    PulseLibrary& f = loaded.functions;
    std::string& why = loaded.failure;
#define WAVEPLAYER_PULSE_FIND(name) &&Find(handle, "pa_" #name, f.name, why)
    const bool found = true WAVEPLAYER_PULSE_FUNCTIONS(WAVEPLAYER_PULSE_FIND);
#undef WAVEPLAYER_PULSE_FIND
    // Kept loaded for the process: its objects may outlive any one output.
    if (found) why.clear();
    return loaded;
}

}  // namespace

const PulseLibrary* LoadPulseLibrary(std::string& why) {
    static const Loaded loaded = Load();
    if (!loaded.failure.empty()) {
        why = loaded.failure;
        return nullptr;
    }
    return &loaded.functions;
}
