// Output to a reader that has gone away (`waveplayer f.wav | head -1`) must not end the sound:
// with SIGPIPE ignored such a write fails with EPIPE, the line is dropped and playback goes on.
//
// This file is compiled into every program that links `platform` rather than kept in one of
// its static libraries, where no call refers to it and the linker would leave it out. Its
// setting is made before main(), so before the first line is printed.
#include <signal.h>

namespace {

struct BrokenPipeIgnored {
    BrokenPipeIgnored() { signal(SIGPIPE, SIG_IGN); }
} brokenPipeIgnored;

}  // namespace
