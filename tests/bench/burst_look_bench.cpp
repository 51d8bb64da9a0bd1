// Times the opening of a file's frames where the data of 16-bit stereo PCM is looked at for
// IEC 61937 bursts, against PCM that is not looked at, and prints the figures.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_decoder.h"

namespace {

using namespace wavetest;

// The mean over all rounds, in microseconds. The first open that fails ends the measurement with
// 0, so that case's row shows 0.0 us and the run goes on to the next case.
double MicrosecondsPerOpen(const std::string& path, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Declared inside the loop, so each round also destroys its decoder and the figure covers
        // that too.
        std::unique_ptr<WaveDecoder> decoder;
        if (WaveDecoder::Open(path.c_str(), decoder).error != DecoderError::None) {
            std::printf("  (the file does not open)\n");
            return 0;
        }
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / rounds;
}

Bytes Pcm(std::uint16_t channels, std::uint16_t bits, const Bytes& data) {
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents({1, channels, 48000, bits})),
                                Chunk("data", data)}));
}

// The fixed seed gives the same bytes on every run, which keeps figures comparable.
Bytes Noise(std::size_t bytes) {
    Bytes noise(bytes);
    unsigned seed = 1;
    for (auto& byte : noise) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23, since the low bits of a generator modulo 2^32 repeat after short periods.
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return noise;
}

}  // namespace

int main() {
    TempDir dir;
    constexpr int kRounds = 2000;
    // 1,920,000 bytes: 10 s as 16-bit stereo, but 320,000 frames, about 6.7 s, under the 24-bit
    // header.
    const Bytes noise = Noise(10 * 48000 * 4);
    const Bytes silentStart = Concat({Bytes(64 * 1024, 0), noise});
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"16-bit stereo PCM, looked at (one read)", Pcm(2, 16, noise)},
        {"16-bit stereo PCM opening on 64 KiB of silence, looked at to the limit",
         Pcm(2, 16, silentStart)},
        {"24-bit stereo PCM, not looked at", Pcm(2, 24, noise)},
    };
    std::printf("opening a file's frames, %d rounds each:\n", kRounds);
    for (const Case& c : cases) {
        // Written before the clock starts, so the write is not timed.
        const std::string path = dir.Write("bench.wav", c.file);
        std::printf("  %-72s %8.1f us\n", c.name, MicrosecondsPerOpen(path, kRounds));
    }
    return 0;
}
