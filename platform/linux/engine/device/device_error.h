// What can go wrong when a wave file is opened on the device or played.
#pragma once

enum class DeviceError {
    None,
    FileNotFound,        // no regular file that can be read by that name
    NotWave,             // no RIFF form "WAVE" with a format and a data chunk
    UnplayableEncoding,  // the format table does not describe the encoding
    OutOfMemory,
    OutputUnavailable,  // the sound output cannot be opened
    OutputUnsuitable,   // the output takes the frames in no form
    OutputFailed,       // the output failed or stalled while playing
    FileCutShort,       // the file ended while it was playing: it was cut short or replaced
    DamageSkipped,      // the file played to its end, with damaged packets made up by silence
};
