// Looking up the functions of a library that a part loads with dlopen only when a run needs it.
#pragma once

#include <dlfcn.h>

// The loader's words for its last failure, or `otherwise` when it has none.
inline const char* LoaderWords(const char* otherwise) {
    const char* said = dlerror();
    return said != nullptr ? said : otherwise;
}

// Stores the address of `name` in `slot`; false when the library has none, and then
// LoaderWords says why.
template <class Slot>
bool FindSymbol(void* handle, const char* name, Slot& slot) {
    void* address = dlsym(handle, name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<Slot>(address);
    return true;
}
