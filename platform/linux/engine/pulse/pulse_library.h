// libpulse, loaded when a run talks to a sound server itself, so that a run on ALSA alone maps
// none of it: the functions that the output calls, looked up by their names.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

// Each function of libpulse that the output calls, named once: X(name) stands for pa_name.
#define WAVEPLAYER_PULSE_FUNCTIONS(X) \
    X(mainloop_new)                   \
    X(mainloop_free)                  \
    X(mainloop_get_api)               \
    X(mainloop_prepare)               \
    X(mainloop_poll)                  \
    X(mainloop_dispatch)              \
    X(mainloop_wakeup)                \
    X(context_new)                    \
    X(context_connect)                \
    X(context_get_state)              \
    X(context_errno)                  \
    X(context_disconnect)             \
    X(context_unref)                  \
    X(stream_new)                     \
    X(stream_connect_playback)        \
    X(stream_get_state)               \
    X(stream_writable_size)           \
    X(stream_write)                   \
    X(stream_get_time)                \
    X(stream_update_timing_info)      \
    X(stream_drain)                   \
    X(stream_flush)                   \
    X(stream_disconnect)              \
    X(stream_unref)                   \
    X(operation_get_state)            \
    X(operation_cancel)               \
    X(operation_unref)                \
    X(strerror)

struct PulseLibrary {
#define WAVEPLAYER_PULSE_SLOT(name) decltype(&pa_##name) name;
    WAVEPLAYER_PULSE_FUNCTIONS(WAVEPLAYER_PULSE_SLOT)
#undef WAVEPLAYER_PULSE_SLOT
};

// The library, loaded by the first call and kept for the process; null when it cannot be
// loaded or lacks a function, and then `why` says so in the loader's words.
const PulseLibrary* LoadPulseLibrary(std::string& why);
