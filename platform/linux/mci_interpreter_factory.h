// What the process's media commands run over: mciSendStringA and mciGetErrorStringA speak to
// one interpreter, which a factory makes at the first of them. Unless another is set before
// then, that is the interpreter over ALSA's outputs; a test sets its own to drive the whole
// face over outputs of its own.
#pragma once

#include <functional>
#include <memory>

#include "mci_interpreter.h"
#include "time_source.h"

// Makes the process's interpreter, whose devices count their limits on `time`: the process's
// clock, which the face's tick and sleep read too.
using MciInterpreterFactory = std::function<std::unique_ptr<MciInterpreter>(TimeSource& time)>;

// Makes the process's interpreter with `factory`. Set once: false, and nothing changes, when a
// factory was set already or the interpreter was made.
bool SetMciInterpreterFactory(MciInterpreterFactory factory);
