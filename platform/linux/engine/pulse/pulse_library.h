// libpulse, loaded when a run talks to a sound server itself, so that a run on ALSA alone maps
// none of it: the functions that the output calls, looked up by their names.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

struct PulseLibrary {
    decltype(&pa_mainloop_new) mainloop_new;
    decltype(&pa_mainloop_free) mainloop_free;
    decltype(&pa_mainloop_get_api) mainloop_get_api;
    decltype(&pa_mainloop_prepare) mainloop_prepare;
    decltype(&pa_mainloop_poll) mainloop_poll;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch;
    decltype(&pa_mainloop_wakeup) mainloop_wakeup;
    decltype(&pa_context_new) context_new;
    decltype(&pa_context_connect) context_connect;
    decltype(&pa_context_get_state) context_get_state;
    decltype(&pa_context_errno) context_errno;
    decltype(&pa_context_disconnect) context_disconnect;
    decltype(&pa_context_unref) context_unref;
    decltype(&pa_stream_new) stream_new;
    decltype(&pa_stream_connect_playback) stream_connect_playback;
    decltype(&pa_stream_get_state) stream_get_state;
    decltype(&pa_stream_writable_size) stream_writable_size;
    decltype(&pa_stream_write) stream_write;
    decltype(&pa_stream_get_time) stream_get_time;
    decltype(&pa_stream_drain) stream_drain;
    decltype(&pa_stream_flush) stream_flush;
    decltype(&pa_stream_disconnect) stream_disconnect;
    decltype(&pa_stream_unref) stream_unref;
    decltype(&pa_operation_get_state) operation_get_state;
    decltype(&pa_operation_cancel) operation_cancel;
    decltype(&pa_operation_unref) operation_unref;
    decltype(&pa_strerror) strerror;
};

// The library, loaded by the first call and kept for the process; null when it cannot be
// loaded or lacks a function, and then `why` says so in the loader's words.
const PulseLibrary* LoadPulseLibrary(std::string& why);
