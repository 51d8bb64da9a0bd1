// libasound, loaded when a run plays through ALSA, so that a run that talks to a sound server
// itself maps none of it: the functions that the ALSA output calls, looked up by their names.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

// Each function that the output calls, once, by its name without "snd_": the table's member is
// named so, and the loader looks up "snd_" and the name.
#define WAVEPLAYER_ALSA_FUNCTIONS(F)      \
    F(config_add)                         \
    F(config_copy)                        \
    F(config_delete)                      \
    F(config_get_string)                  \
    F(config_get_type)                    \
    F(config_load)                        \
    F(config_search)                      \
    F(config_set_id)                      \
    F(config_top)                         \
    F(config_update)                      \
    F(config_update_free_global)          \
    F(input_close)                        \
    F(input_stdio_open)                   \
    F(lib_error_set_handler)              \
    F(pcm_avail_delay)                    \
    F(pcm_avail_update)                   \
    F(pcm_close)                          \
    F(pcm_delay)                          \
    F(pcm_drain)                          \
    F(pcm_drop)                           \
    F(pcm_free_chmaps)                    \
    F(pcm_get_chmap)                      \
    F(pcm_hw_params)                      \
    F(pcm_hw_params_any)                  \
    F(pcm_hw_params_free)                 \
    F(pcm_hw_params_get_buffer_size)      \
    F(pcm_hw_params_get_period_size)      \
    F(pcm_hw_params_malloc)               \
    F(pcm_hw_params_set_access)           \
    F(pcm_hw_params_set_buffer_time_near) \
    F(pcm_hw_params_set_channels)         \
    F(pcm_hw_params_set_format)           \
    F(pcm_hw_params_set_period_time_near) \
    F(pcm_hw_params_set_rate)             \
    F(pcm_hw_params_test_channels)        \
    F(pcm_hw_params_test_format)          \
    F(pcm_open)                           \
    F(pcm_open_lconf)                     \
    F(pcm_poll_descriptors)               \
    F(pcm_poll_descriptors_count)         \
    F(pcm_poll_descriptors_revents)       \
    F(pcm_prepare)                        \
    F(pcm_query_chmaps)                   \
    F(pcm_recover)                        \
    F(pcm_resume)                         \
    F(pcm_set_chmap)                      \
    F(pcm_state)                          \
    F(pcm_state_name)                     \
    F(pcm_sw_params)                      \
    F(pcm_sw_params_current)              \
    F(pcm_sw_params_free)                 \
    F(pcm_sw_params_malloc)               \
    F(pcm_sw_params_set_avail_min)        \
    F(pcm_sw_params_set_start_threshold)  \
    F(pcm_type)                           \
    F(pcm_writei)                         \
    F(strerror)

struct AlsaLibrary {
#define WAVEPLAYER_ALSA_MEMBER(name) decltype(&snd_##name) name;
    WAVEPLAYER_ALSA_FUNCTIONS(WAVEPLAYER_ALSA_MEMBER)
#undef WAVEPLAYER_ALSA_MEMBER
    // The configuration that ALSA has read (its variable snd_config), which a copy starts from.
    snd_config_t* const* config;
};

// The library, loaded by the first call and kept for the process; null when it cannot be
// loaded or lacks a function, and then `why` says so in the loader's words.
const AlsaLibrary* LoadAlsaLibrary(std::string& why);
// The library when a call before has loaded it; null when none has, or it could not be loaded.
const AlsaLibrary* LoadedAlsaLibrary();
