// The decoder modules, each opened the first time a file's tag needs it and kept for the run.
#pragma once

#include <cstdint>

#include "decoder_module.h"
#include "format_table.h"

// The table of the module that decodes for `source` (Sndfile, Mpeg or CodecModule), or null
// when it is not installed or is of another version. Modules are looked for in the folder that
// WAVEPLAYER_MODULE_DIR names relative to the program's own folder
// (../lib/<multiarch>/waveplayer beside bin/, both installed and in the build tree).
const WaveplayerDecoder* LoadDecoderModule(FrameSourceKind source);

// The decoder modules as the format naming asks about them.
const InstalledDecoders& InstalledDecoderModules();
