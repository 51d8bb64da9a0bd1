// Reading media command strings: "open \"<path>\" type waveaudio alias <name>",
// "set <alias> time format samples", "set <alias> output <n>", "seek <alias> to start",
// "play <alias>", "status <alias> length|position", "stop <alias>", "close <alias>".
//
// Keywords and aliases are matched without regard to case; a path in double quotes may hold
// spaces. In the form above, with the type before the alias and single spaces between them, it
// may hold double quotes too: it runs to the last `" type waveaudio alias `.
#pragma once

#include <string>

#include "mci.h"

enum class MciVerb { Open, SetTimeFormat, SetOutput, SeekToStart, Play, Status, Stop, Close };
enum class MciTimeFormat { Milliseconds, Samples };
enum class MciStatusItem { Length, Position };

struct MciCommand {
    MciVerb verb = MciVerb::Play;
    std::string alias;                                       // in lower case
    std::string path;                                        // Open
    MciTimeFormat timeFormat = MciTimeFormat::Milliseconds;  // SetTimeFormat
    UINT output = 0;                                         // SetOutput
    MciStatusItem item = MciStatusItem::Length;              // Status
};

// 0 with `command` filled in, or the error number of the first fault in the text.
MCIERROR ParseMciCommand(const char* text, MciCommand& command);
