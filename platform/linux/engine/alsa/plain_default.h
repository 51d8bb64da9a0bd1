// What a user's ALSA file makes of the default device, read without ALSA when the file is one
// of the plainest: one that only points the default PCM and control devices at a device or a
// sound server's plugin, as `pcm.!default { type pulse }` does. Loading ALSA to parse such a
// file cost a run through the server more than the rest of its start.
#pragma once

#include <optional>
#include <string>

// The default PCM device: not said, a sound server's plugin ("pulse", "pipewire"), or another.
enum class UserDefault { Unsaid, ServerPlugin, Other };

bool IsServerPlugin(const std::string& type);

// What `text`, a file in ALSA's syntax, makes of the default PCM device, as ALSA's parser
// would read it; nothing when the text holds more than statements of the form
// `pcm.!default { type NAME }` or `pcm.!default NAME` (for `pcm` or `ctl`, with or without
// the `!`, NAME quoted or not, with comments), or defines the default PCM device twice, for
// ALSA's own parser to read it.
std::optional<UserDefault> PlainDefault(const std::string& text);
