/*
 * Turns tables of names, formats and command texts into starting bytes for the fuzzers. Header
 * seeds are whole wave files assembled from chunks. The command fixtures pick some of these by
 * seed name and give them short file names, and the command seeds are plain text that opens those
 * short names. Renaming a header seed therefore has to be carried into the fixture table, and
 * renaming a fixture into the command texts.
 */
#include "seed_corpus.h"

namespace wavefuzz {
namespace {

using wavetest::Bytes;
using wavetest::Chunk;
using wavetest::ChunkClaiming;
using wavetest::Concat;
using wavetest::Fact;
using wavetest::Fmt;
using wavetest::Format;
using wavetest::Le16;
using wavetest::MsAdpcmExtra;
using wavetest::Words;

Bytes Wave(const Bytes& chunks) {
    return wavetest::Riff("WAVE", chunks);
}
// Fills the samples with a repeatable pattern, 11, 48, 85, 122 and so on modulo 256. As 37 is odd,
// a value returns only after 256 bytes, and each run builds the same seed.
Bytes Data(std::size_t size) {
    Bytes samples(size);
    for (std::size_t i = 0; i < size; ++i)
        samples[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return Chunk("data", samples);
}
// A compressed file: format, fact count, then `size` data bytes.
Bytes Compressed(const Format& format, std::uint32_t frames, std::size_t size) {
    return Wave(Concat({Fmt(format), Fact(frames), Data(size)}));
}

const Format kStereo16{};
}  // namespace

std::vector<Seed> HeaderSeeds() {
    // Sizes cycle through 0, 1 and 2, eight chunks of each, so skipping them meets empty chunks,
    // odd ones with a pad byte and even ones without.
    Bytes junkChunks;
    for (int i = 0; i < 24; ++i)
        junkChunks = Concat({junkChunks, Chunk("junk", Bytes(static_cast<std::size_t>(i % 3), 1))});

    // A braced format gives tag, channels, rate, bits, block alignment, byte rate and extra bytes;
    // trailing fields may be left out. Where a fact count is given it should suit the data: 512
    // bytes of mono IMA ADPCM hold (512 - 4) * 2 + 1 = 1017 frames, and 64 bytes of stereo 32-bit
    // float hold 64 / 8 = 8.
    return {
        {"pcm16-stereo", wavetest::PcmWave(kStereo16, 16)},
        {"pcm8-mono", wavetest::PcmWave({1, 1, 8000, 8}, 32)},
        {"pcm24", wavetest::PcmWave({1, 2, 48000, 24}, 8)},
        {"pcm32-six-channels", wavetest::PcmWave({1, 6, 96000, 32}, 4)},
        {"float32", Compressed({3, 2, 44100, 32}, 8, 64)},
        {"float64", Compressed({3, 1, 48000, 64}, 8, 64)},
        {"alaw", Compressed({6, 1, 8000, 8, 1, 0, Le16(0)}, 48, 48)},
        {"ulaw", Compressed({7, 2, 8000, 8, 2, 0, Le16(0)}, 24, 48)},
        {"ima-adpcm", Compressed({0x11, 1, 22050, 4, 512, 11100, Words({2, 1017})}, 1017, 512)},
        {"ms-adpcm", Compressed({2, 1, 22050, 4, 256, 11155, MsAdpcmExtra(500)}, 500, 256)},
        {"gsm610", Compressed({0x31, 1, 8000, 0, 65, 1625, Words({2, 320})}, 320, 65)},
        {"g721", Compressed({0x40, 1, 8000, 4, 64, 4000, Words({2, 0})}, 128, 64)},
        {"mpeg-layer3",
         Compressed({0x55, 2, 44100, 0, 1, 16000, Words({12, 1, 2, 0, 417, 1, 1393})}, 1152, 96)},
        {"extensible-pcm24",
         Wave(Concat(
             {Fmt({0xFFFE, 2, 48000, 24, 6, 0, wavetest::ExtensibleExtra(24, 3, 1)}), Data(48)}))},
        {"extensible-float",
         Compressed({0xFFFE, 2, 48000, 32, 8, 0, wavetest::ExtensibleExtra(32, 3, 3)}, 6, 48)},
        {"fact-after-data", Wave(Concat({Fmt({0x11, 1, 22050, 4, 512, 11100, Words({2, 1017})}),
                                         Data(512), Fact(1017)}))},
        {"junk-before-riff",
         Concat({Chunk("JUNK", Bytes(6, 0)), Wave(Concat({Fmt(kStereo16), Data(16)}))})},
        {"list-and-odd-chunks",
         Wave(Concat(
             {Chunk("LIST", Concat({Bytes{'I', 'N', 'F', 'O'}, Chunk("INAM", Bytes(5, 'a'))})),
              Fmt(kStereo16), Chunk("odd ", Bytes(3, 2)), Data(16)}))},
        {"many-chunks", Wave(Concat({Fmt(kStereo16), junkChunks, Data(16)}))},
        {"streamed-sizes",
         wavetest::RiffClaiming(
             "WAVE", 0xFFFFFFFF,
             Concat({Fmt(kStereo16), ChunkClaiming("data", 0xFFFFFFFF, Bytes(16, 3))}))},
        {"long-format",
         Wave(
             Concat({Chunk("fmt ", Concat({wavetest::FmtContents({1, 2, 44100, 16, 0, 0, Le16(32)}),
                                           Bytes(32, 9)})),
                     Data(16)}))},
    };
}

std::vector<Seed> CommandFixtures() {
    // d.wav is absent here because it is made from text below, not from a seed.
    const std::pair<const char*, const char*> kNames[] = {
        {"a.wav", "pcm16-stereo"},
        {"b.wav", "ima-adpcm"},
        {"c.wav", "streamed-sizes"},
        {"e.wav", "ulaw"},
        {"f.wav", "extensible-float"},
        {"g.wav", "ms-adpcm"},
        {"h.wav", "gsm610"},
        {"i.wav", "mpeg-layer3"},
        {"j.wav", "float64"},
        {"k.wav", "g721"},
        {"l.wav", "pcm24"},
        {"m.wav", "junk-before-riff"},
        {"n.wav", "many-chunks"},
    };
    std::vector<Seed> seeds = HeaderSeeds();
    std::vector<Seed> fixtures;
    // Names are compared as text. An entry that matches no seed adds no fixture and raises no
    // error, so a misspelt seed name only shows as a file that is not there.
    for (const auto& [name, seedName] : kNames) {
        for (const Seed& seed : seeds) {
            if (seed.name == seedName) fixtures.push_back({name, seed.bytes});
        }
    }
    const std::string text = "plain text, not a wave file\n";
    fixtures.push_back({"d.wav", Bytes(text.begin(), text.end())});
    return fixtures;
}

std::vector<Seed> CommandSeeds() {
    // What the player sends for one file, ending with a status of each kind.
    auto playerRun = [](const std::string& file) {
        // The text has no close, so the input ends without the alias being given up.
        return "open \"" + file +
               "\" type waveaudio alias myplayer\n"
               "set myplayer time format samples\n"
               "set myplayer output 4294967295\n"
               "seek myplayer to start\n"
               "play myplayer\n"
               "status myplayer length\n"
               "status myplayer position\n"
               "status myplayer length\n"
               "status myplayer position\n"
               "stop myplayer\n";
    };
    // missing.wav is deliberately in no fixture, and c.wav states 0xFFFFFFFF data bytes while
    // holding 16. The two-devices text interleaves commands to two aliases, so that state kept for
    // one can show up in the other; the faults text repeats an alias, leaves a quote open and
    // sends an empty line.
    const std::pair<const char*, std::string> kTexts[] = {
        {"player-pcm", playerRun("a.wav")},
        {"player-ima-adpcm", playerRun("b.wav")},
        {"player-truncated", playerRun("c.wav")},
        {"player-not-wave", playerRun("d.wav")},
        {"player-missing-file", playerRun("missing.wav")},
        {"player-mpeg", playerRun("i.wav")},
        {"two-devices",
         "open \"a.wav\" type waveaudio alias one\nopen \"g.wav\" type waveaudio alias two\n"
         "play one\nplay two\nstatus two position\nstop one\nseek one to start\nplay one\n"
         "close two\nstatus one length\nclose one\n"},
        {"milliseconds",
         "open \"e.wav\" type waveaudio alias p\nset p time format milliseconds\nplay p\n"
         "status p length\nset p time format ms\nstatus p position\nclose p\n"},
        {"faults",
         "open \"a.wav\" type waveaudio alias p\nopen \"a.wav\" type waveaudio alias p\n"
         "open \"a.wav\" type cdaudio alias q\nopen \"a.wav alias r\nopen a.wav type waveaudio\n"
         "set p output 5\nset p time format frames\nstatus p volume\nstatus q length\n"
         "seek p to end\nrewind p\nplay\n\nclose p\n"},
        {"mixed-case-and-spaces",
         "OPEN \"h.wav\"   TYPE WaveAudio\tALIAS MyPlayer\nPlay MYPLAYER\n"
         "  status myplayer   length  \nStop myplayer\nclose MYPLAYER\n"},
    };
    std::vector<Seed> seeds;
    // Copied by range, so the bytes end at the last newline with no terminating zero.
    for (const auto& [name, text] : kTexts)
        seeds.push_back({name, Bytes(text.begin(), text.end())});
    return seeds;
}

}  // namespace wavefuzz
