// The codecs module, opened the first time a file's tag needs it and kept for the run.
#pragma once

#include <cstdint>

#include "codec_module.h"

// The module's table, or null when it is not installed or is of another version. It is
// looked for in the folder that WAVEPLAYER_CODECS_DIR names relative to the program's own
// folder (../lib/<multiarch>/waveplayer beside bin/, both installed and in the build tree).
const WaveplayerCodecs* LoadCodecModule();

// Whether the module is there and has a decoder for the tag.
bool CodecModuleDecodes(std::uint16_t tag);
