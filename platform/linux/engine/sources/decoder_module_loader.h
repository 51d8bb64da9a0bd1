// The decoder modules, each opened the first time a file's tag needs it and kept for the run.
#pragma once

#include <cstdint>
#include <string>

#include "decoder_module.h"
#include "format_table.h"

// A module as the loader found it: its table, or why there is none.
struct LoadedModule {
    const WaveplayerDecoder* table = nullptr;
    // Why it cannot be used, naming the file tried and in the loader's own words where the
    // loader gave them; empty once it is loaded.
    std::string failure;
    bool absent = false;  // no file of its name is there
};

// The module that decodes for `source` (Sndfile, Mpeg or CodecModule). A module that is missing,
// cut short, not loadable or of another version has no table. Modules are looked for in the
// folder that WAVEPLAYER_MODULE_DIR names relative to the program's own folder
// (../lib/<multiarch>/waveplayer beside bin/, both installed and in the build tree). A
// cut-short file is never handed to the loader, which would map it whole and fault.
const LoadedModule& LoadModule(FrameSourceKind source);
// Its table, or null.
const WaveplayerDecoder* LoadDecoderModule(FrameSourceKind source);

// The decoder modules as the format naming asks about them.
const InstalledDecoders& InstalledDecoderModules();
