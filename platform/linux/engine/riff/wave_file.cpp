/*
 * Walks a RIFF "WAVE" form through a ChunkReader and gathers its format block, the extent of its
 * data and its fact count into a WaveFile, from which FrameCount then works out a length in
 * frames. The reader's position is shared by each step, so the order of the seeks matters. A
 * missing form, format or data chunk ends the walk with nothing, a missing fact chunk does not.
 */
#include "wave_file.h"

#include <algorithm>
#include <limits>

namespace {

constexpr FourCc kWave = MakeFourCc('W', 'A', 'V', 'E');
constexpr FourCc kFmt = MakeFourCc('f', 'm', 't', ' ');
constexpr FourCc kData = MakeFourCc('d', 'a', 't', 'a');
constexpr FourCc kFact = MakeFourCc('f', 'a', 'c', 't');

// cbSize, a 16-bit count, describes no more than this after the 18-byte base block.
constexpr std::size_t kBaseSize = 18;
constexpr std::size_t kMaxFormatSize = kBaseSize + 0xFFFF;
constexpr std::size_t kPcmDescribedSize = 16;
constexpr std::uint16_t kPcmTag = 0x0001;

// Needs at least 18 bytes, which the zero fill in ReadWaveFile ensures: a 16-byte chunk with a tag
// other than PCM reads cbSize as 0 and gives 18.
std::size_t DescribedSize(const std::vector<unsigned char>& format) {
    auto tag = static_cast<std::uint16_t>(format[0] | format[1] << 8);
    if (tag == kPcmTag) return kPcmDescribedSize;
    std::size_t cbSize = static_cast<std::size_t>(format[16] | format[17] << 8);
    return std::min(kBaseSize + cbSize, format.size());
}

}  // namespace

std::optional<WaveFile> ReadWaveFile(ChunkReader& reader) {
    reader.SeekTo(0);
    auto riff =
        reader.Descend(ChunkMatch::Riff, 0, kWave, std::numeric_limits<std::uint64_t>::max());
    if (!riff) return std::nullopt;
    const std::uint64_t riffEnd = riff->dataOffset + riff->size;
    const std::uint64_t firstChunk = reader.Position();

    auto fmt = reader.Descend(ChunkMatch::Id, kFmt, 0, riffEnd);
    if (!fmt) return std::nullopt;
    WaveFile file;
    std::size_t keep = std::min<std::size_t>(fmt->size, kMaxFormatSize);
    file.format.assign(std::max(keep, kBaseSize), 0);
    if (reader.Read(file.format.data(), keep) != keep) return std::nullopt;
    file.describedSize = DescribedSize(file.format);

    // The read above may stop short of the chunk's end. Going on from there means that a data
    // chunk standing before the format chunk is not found.
    reader.SeekTo(fmt->End());
    auto data = reader.Descend(ChunkMatch::Id, kData, 0, riffEnd);
    if (!data) return std::nullopt;
    file.dataOffset = data->dataOffset;
    const std::uint64_t extent = reader.Extent();
    // The test keeps the unsigned difference from wrapping. With an extent of 1000, data at 44 and
    // a stated size of 2000, 956 bytes are held.
    std::uint64_t held = extent > data->dataOffset ? extent - data->dataOffset : 0;
    file.statedDataSize = data->size;
    file.heldDataSize = std::min<std::uint64_t>(data->size, held);

    // The count may stand before or after the data; a count cut short by the end of its
    // chunk or of the file is no count. PCM needs no count, so a stream of it is not held
    // through its data to look for one.
    std::uint64_t factEnd = riffEnd;
    if (reader.Stream() != nullptr) {
        std::optional<PlayableFormat> format =
            ResolvePlayableFormat(file.format.data(), file.describedSize);
        if (format && format->coding == Coding::Pcm) factEnd = data->dataOffset - 8;
    }
    reader.SeekTo(firstChunk);
    auto fact = reader.Descend(ChunkMatch::Id, kFact, 0, factEnd);
    unsigned char count[4];
    if (fact && fact->size >= sizeof count && reader.Read(count, sizeof count) == sizeof count) {
        file.factFrames = LoadLe32(count);
    }
    return file;
}

std::optional<std::uint64_t> FrameCount(const WaveFile& file, const PlayableFormat& format) {
    if (format.blockAlign == 0) return std::nullopt;
    const std::uint64_t wholeFrames = file.heldDataSize / format.blockAlign;
    switch (format.coding) {
        case Coding::Pcm:
            return wholeFrames;
        case Coding::FixedSize:
            if (!file.factFrames) return wholeFrames;
            // With 8000 bytes held and a blockAlign of 2, a fact count of 5000 gives 4000, and one
            // of 3990 stays.
            return std::min<std::uint64_t>(*file.factFrames, wholeFrames);
        case Coding::Blocks:
            if (!file.factFrames) return std::nullopt;
            // Not capped by wholeFrames, which counts blocks here, not frames.
            return *file.factFrames;
    }
    return std::nullopt;
}
