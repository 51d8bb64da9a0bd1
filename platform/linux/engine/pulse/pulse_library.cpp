#include "pulse_library.h"

#include <dlfcn.h>

namespace {

struct Loaded {
    PulseLibrary functions{};
    std::string failure;  // empty once every function was found
};

// Stores the address of `name` in `slot`; false, with the loader's words, when it has none.
template <class Function>
bool Find(void* handle, const char* name, Function& slot, std::string& failure) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        const char* said = dlerror();
        failure = said != nullptr ? said : name;
        return false;
    }
    slot = reinterpret_cast<Function>(address);
    return true;
}

Loaded Load() {
    Loaded loaded;
    // The library's soname, which stays the same across its versions.
    void* handle = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* said = dlerror();
        loaded.failure = said != nullptr ? said : "libpulse.so.0";
        return loaded;
    }
    PulseLibrary& f = loaded.functions;
    std::string& why = loaded.failure;
    const bool found = Find(handle, "pa_mainloop_new", f.mainloop_new, why) &&
                       Find(handle, "pa_mainloop_free", f.mainloop_free, why) &&
                       Find(handle, "pa_mainloop_get_api", f.mainloop_get_api, why) &&
                       Find(handle, "pa_mainloop_prepare", f.mainloop_prepare, why) &&
                       Find(handle, "pa_mainloop_poll", f.mainloop_poll, why) &&
                       Find(handle, "pa_mainloop_dispatch", f.mainloop_dispatch, why) &&
                       Find(handle, "pa_mainloop_wakeup", f.mainloop_wakeup, why) &&
                       Find(handle, "pa_context_new", f.context_new, why) &&
                       Find(handle, "pa_context_connect", f.context_connect, why) &&
                       Find(handle, "pa_context_get_state", f.context_get_state, why) &&
                       Find(handle, "pa_context_errno", f.context_errno, why) &&
                       Find(handle, "pa_context_disconnect", f.context_disconnect, why) &&
                       Find(handle, "pa_context_unref", f.context_unref, why) &&
                       Find(handle, "pa_stream_new", f.stream_new, why) &&
                       Find(handle, "pa_stream_connect_playback", f.stream_connect_playback, why) &&
                       Find(handle, "pa_stream_get_state", f.stream_get_state, why) &&
                       Find(handle, "pa_stream_writable_size", f.stream_writable_size, why) &&
                       Find(handle, "pa_stream_write", f.stream_write, why) &&
                       Find(handle, "pa_stream_get_time", f.stream_get_time, why) &&
                       Find(handle, "pa_stream_drain", f.stream_drain, why) &&
                       Find(handle, "pa_stream_flush", f.stream_flush, why) &&
                       Find(handle, "pa_stream_disconnect", f.stream_disconnect, why) &&
                       Find(handle, "pa_stream_unref", f.stream_unref, why) &&
                       Find(handle, "pa_operation_get_state", f.operation_get_state, why) &&
                       Find(handle, "pa_operation_cancel", f.operation_cancel, why) &&
                       Find(handle, "pa_operation_unref", f.operation_unref, why) &&
                       Find(handle, "pa_strerror", f.strerror, why);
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
