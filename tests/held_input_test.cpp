// The header walk over a pipe holds only what the description of the file needs: what is left
// unread in the pipe after the walk shows how far it read, and the device's walk over the same
// input, which shares what was held, finds the same description.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "chunk_reader.h"
#include "support/encoded_wave.h"
#include "support/wave_builder.h"
#include "wave_file.h"

namespace wavetest {
namespace {

const Bytes kIma = EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 8000, 2000);
const Bytes kPcm = PcmWave(Format{}, 2000);

Bytes FactAfterData() {
    return Wave({Chunk("fmt ", ChunkContents(kIma, "fmt ")),
                 Chunk("data", ChunkContents(kIma, "data")),
                 Chunk("fact", ChunkContents(kIma, "fact"))});
}

Bytes FactBeforeData() {
    return Wave({Chunk("fmt ", ChunkContents(kIma, "fmt ")),
                 Chunk("fact", ChunkContents(kIma, "fact")),
                 Chunk("data", ChunkContents(kIma, "data"))});
}

Bytes StreamedSizes() {
    return RiffClaiming(
        "WAVE", 0xFFFFFFFF,
        Concat({Fmt(Format{}), ChunkClaiming("data", 0xFFFFFFFF, ChunkContents(kPcm, "data"))}));
}

struct HoldCase {
    const char* name;
    Bytes file;
    bool holdsTheData;  // the walk reads on through the data
};

TEST(HeldInputTest, TheWalkHoldsOnlyWhatTheDescriptionNeeds) {
    const HoldCase cases[] = {
        {"PcmWithItsSizes", kPcm, false},
        {"FactBeforeData", FactBeforeData(), false},
        {"FactAfterData", FactAfterData(), true},
        {"StreamedSizes", StreamedSizes(), true},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The whole file fits the pipe, and its end is there to be read.
        ASSERT_EQ(write(ends[1], c.file.data(), c.file.size()),
                  static_cast<ssize_t>(c.file.size()));
        close(ends[1]);
        const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);

        std::unique_ptr<ChunkReader> header = ChunkReader::Open(path.c_str());
        ASSERT_NE(header, nullptr);
        ASSERT_NE(header->Stream(), nullptr);
        std::optional<WaveFile> described = ReadWaveFile(*header);
        ASSERT_TRUE(described.has_value());
        int unread = -1;
        ASSERT_EQ(ioctl(ends[0], FIONREAD, &unread), 0);
        const std::size_t dataSize = ChunkContents(c.file, "data").size();
        EXPECT_EQ(described->heldDataSize, dataSize);
        if (c.holdsTheData) {
            EXPECT_EQ(unread, 0);
        } else {
            EXPECT_EQ(static_cast<std::size_t>(unread), dataSize);
        }

        // The device's reader shares what was held, and reads the data from where the walk
        // left the stream.
        std::unique_ptr<ChunkReader> device = ChunkReader::Open(path.c_str(), InputOpen::HeldOnly);
        ASSERT_NE(device, nullptr);
        std::optional<WaveFile> again = ReadWaveFile(*device);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->format, described->format);
        EXPECT_EQ(again->dataOffset, described->dataOffset);
        EXPECT_EQ(again->heldDataSize, described->heldDataSize);
        EXPECT_EQ(again->factFrames, described->factFrames);
        Bytes data(dataSize);
        EXPECT_EQ(device->ReadAt(again->dataOffset, data.data(), data.size()), data.size());
        EXPECT_TRUE(data == ChunkContents(c.file, "data"));
        // A decoder that steps back over what went by unheld reads it again.
        Bytes replayed(dataSize);
        EXPECT_EQ(device->ReadAt(again->dataOffset, replayed.data(), replayed.size()),
                  replayed.size());
        EXPECT_TRUE(replayed == data);
        close(ends[0]);
    }
}

}  // namespace
}  // namespace wavetest
