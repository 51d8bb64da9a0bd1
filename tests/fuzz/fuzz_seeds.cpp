// Writes a fuzzer's seed corpus into a folder: fuzz_seeds <header|command> <folder>.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "seed_corpus.h"

int main(int argc, char** argv) {
    bool header = argc == 3 && std::strcmp(argv[1], "header") == 0;
    bool command = argc == 3 && std::strcmp(argv[1], "command") == 0;
    if (!header && !command) {
        std::fprintf(stderr, "usage: fuzz_seeds <header|command> <folder>\n");
        return 2;
    }
    for (const wavefuzz::Seed& seed : header ? wavefuzz::HeaderSeeds() : wavefuzz::CommandSeeds()) {
        std::string path = std::string(argv[2]) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
