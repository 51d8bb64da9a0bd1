// Writes a fuzzer's seed corpus into a folder: fuzz_seeds <header|command> <folder>.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "seed_corpus.h"
#include "source_check.h"

int main(int argc, char** argv) {
    std::vector<wavefuzz::Seed> seeds;
    // With any other number of arguments the target stays empty and matches neither fixed name.
    // argv[2] is read only once a target has supplied seeds.
    const std::string target = argc == 3 ? argv[1] : "";
    if (target == "header") {
        seeds = wavefuzz::HeaderSeeds();
    } else if (target == "command") {
        seeds = wavefuzz::CommandSeeds();
    } else {
        // The remaining targets are looked up by name. A name that matches none leaves the seeds
        // empty, which leads to the usage message and exit status 2.
        for (const auto& [name, source] : wavefuzz::SourceTargets()) {
            if (name == target) seeds = wavefuzz::SourceSeeds(source);
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr,
                     "usage: fuzz_seeds <header|command|raw|sndfile|mpg123|codecs> <folder>\n");
        return 2;
    }
    for (const wavefuzz::Seed& seed : seeds) {
        std::string path = std::string(argv[2]) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        // A stream that failed to open stays failed through the write, so this one test also
        // catches a folder that does not exist.
        if (!out) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
