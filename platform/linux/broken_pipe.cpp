// Output to a reader that has gone away (`waveplayer f.wav | head -1`) must not end the sound:
// with SIGPIPE ignored such a write fails with EPIPE, the line is dropped and playback goes on,
// as on Windows.
//
// The program prints its first line before it opens any device, where the Linux layer ignores
// SIGPIPE for the writes of its own outputs; so the program alone, and no test that links the
// layer, is built with this file, whose setting is made before main().
#include <signal.h>

namespace {

struct BrokenPipeIgnored {
    BrokenPipeIgnored() { signal(SIGPIPE, SIG_IGN); }
} brokenPipeIgnored;

}  // namespace
