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

}  // namespace wavefuzz
