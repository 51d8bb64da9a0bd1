// The inputs each fuzzer starts from, built with the tests' own wave builder so that every
// encoding the report names and every chunk layout the header reading accepts is reached at
// once, not after hours of mutation.
#pragma once

#include <string>
#include <vector>

#include "support/wave_builder.h"

namespace wavefuzz {

struct Seed {
    std::string name;
    wavetest::Bytes bytes;
};

// Whole wave files, one encoding or one chunk layout each.
std::vector<Seed> HeaderSeeds();

// The files the command fuzzer's inputs open, under short names (a.wav, b.wav, ...): some
// of the header seeds, and one that is no wave file at all.
std::vector<Seed> CommandFixtures();

// Sequences of media commands, one per line: the player's own, and others that reach the
// interpreter's other paths.
std::vector<Seed> CommandSeeds();

}  // namespace wavefuzz
