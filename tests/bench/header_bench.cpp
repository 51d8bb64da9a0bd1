// Times header reading on files that are hard on a chunk walk, and prints the figures.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

namespace {

using namespace wavetest;

// Averages the wall time of `rounds` opens, each on a player of its own, so no state carries over
// from one round to the next. Close is inside the timed span too, and `rounds` must be above zero
// because the total is divided by it.
double MillisecondsPerOpen(const std::string& path, int rounds) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        WavePlayer player;
        // A failed open is reported but still counts in the mean, so a figure printed after this
        // message does not stand for a full header read.
        if (!player.Open(path.c_str()))
            std::printf("  (Open failed: code %d)\n", player.ErrorCode());
        player.Close();
    }
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / rounds;
}

Bytes ManySmallChunks(int count) {
    Bytes chunks = Chunk("fmt ", FmtContents({}));
    // Three content bytes make an odd size, the case in which RIFF puts a pad byte after a chunk.
    const Bytes junk = Chunk("junk", Bytes(3, 1));
    for (int i = 0; i < count; ++i)
        chunks.insert(chunks.end(), junk.begin(), junk.end());
    return Riff("WAVE", Concat({chunks, Chunk("data", Bytes(400, 0))}));
}

}  // namespace

int main() {
    TempDir dir;
    std::string small = dir.Write("small.wav", PcmWave({}, 100));
    std::string manyChunks = dir.Write("many-chunks.wav", ManySmallChunks(20000));

    // A data chunk that claims, and holds, 4 GiB less a few bytes; sparse, so it costs no disk.
    Bytes header = RiffClaiming(
        "WAVE", 0xFFFFFFF0,
        Concat({Chunk("fmt ", FmtContents({})), ChunkClaiming("data", 0xFFFFFFD0, {})}));
    std::string huge = dir.Write("huge.wav", header);
    // The file grows from its bare header to the length that the data chunk claims. The LL suffix
    // keeps the sum in 64 bits.
    if (truncate(huge.c_str(), static_cast<off_t>(header.size()) + 0xFFFFFFD0LL) != 0) {
        std::perror("truncate");
        return 1;
    }

    const struct {
        const char* name;
        const std::string& path;
        int rounds;
    } cases[] = {{"small PCM file", small, 2000},
                 {"20,000 chunks before data", manyChunks, 50},
                 {"data chunk of 4 GiB", huge, 2000}};
    std::printf("%-28s %12s\n", "header", "ms per Open");
    for (const auto& c : cases) {
        std::printf("%-28s %12.4f\n", c.name, MillisecondsPerOpen(c.path, c.rounds));
    }
    // The peak covers the whole process, including the building of the test files.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
