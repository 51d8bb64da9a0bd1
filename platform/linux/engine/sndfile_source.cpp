// Frames decoded by libsndfile. Its own parser refuses files that the header reading accepts
// (a JUNK chunk before the RIFF form, thousands of small chunks before the data), so it is
// never shown the file itself, but a minimal RIFF file of the format chunk and the data bytes.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "frame_source.h"

namespace {

DataView& ViewOf(void* user) {
    return *static_cast<DataView*>(user);
}

sf_count_t ViewLength(void* user) {
    return static_cast<sf_count_t>(ViewOf(user).Length());
}

sf_count_t ViewSeek(sf_count_t offset, int whence, void* user) {
    std::optional<std::uint64_t> at = ViewOf(user).Seek(offset, whence);
    return at ? static_cast<sf_count_t>(*at) : -1;
}

sf_count_t ViewRead(void* destination, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    return static_cast<sf_count_t>(
        ViewOf(user).Read(destination, static_cast<std::uint64_t>(count)));
}

sf_count_t ViewWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t ViewTell(void* user) {
    return static_cast<sf_count_t>(ViewOf(user).position);
}

void Append(std::vector<unsigned char>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

void AppendLe32(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// RIFF, WAVE, the format chunk as the report read it, and the header of a data chunk of
// `dataSize` bytes.
std::vector<unsigned char> MinimalRiffHeader(const SourceInput& input, std::uint64_t dataSize) {
    const std::size_t fmtSize = input.blockSize;
    const std::size_t pad = fmtSize & 1u;
    std::uint64_t riffSize = 4 + 8 + fmtSize + pad + 8 + dataSize;
    std::vector<unsigned char> header;
    header.reserve(28 + fmtSize + pad);
    Append(header, "RIFF");
    // Only a 4 GiB data chunk overflows the field; the decoder reads on to the end of the view.
    AppendLe32(header, std::min<std::uint64_t>(riffSize, 0xFFFFFFFF));
    Append(header, "WAVE");
    Append(header, "fmt ");
    AppendLe32(header, fmtSize);
    header.insert(header.end(), input.block, input.block + fmtSize);
    if (pad) header.push_back(0);
    Append(header, "data");
    AppendLe32(header, std::min<std::uint64_t>(dataSize, 0xFFFFFFFF));
    return header;
}

// libsndfile's name for the encoding of a tag it plays.
int SndfileSubtype(std::uint16_t tag) {
    switch (tag) {
        case 0x0002:
            return SF_FORMAT_MS_ADPCM;
        case 0x0006:
            return SF_FORMAT_ALAW;
        case 0x0007:
            return SF_FORMAT_ULAW;
        case 0x0011:
            return SF_FORMAT_IMA_ADPCM;
        case 0x0031:
            return SF_FORMAT_GSM610;
        case 0x0040:
            return SF_FORMAT_G721_32;
        default:
            return 0;
    }
}

// Every encoding libsndfile plays here decodes to 16-bit samples, which it gives as they are.
class SndfileFrames final : public FrameSource {
  public:
    SndfileFrames(const PlayableFormat& format, SNDFILE* file, std::uint64_t frames)
        : format_(format), file_(file), frames_(frames) {}
    ~SndfileFrames() override { sf_close(file_); }
    SndfileFrames(const SndfileFrames&) = delete;
    SndfileFrames& operator=(const SndfileFrames&) = delete;

    SampleType Type() const override { return SampleType::S16; }
    unsigned Channels() const override { return format_.channels; }
    std::uint64_t Announced() const override { return frames_; }

    std::size_t Read(void* out, std::size_t count) override {
        const sf_count_t got =
            sf_readf_short(file_, static_cast<short*>(out), static_cast<sf_count_t>(count));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (frame > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max())) {
            return std::nullopt;
        }
        const sf_count_t reached = sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET);
        if (reached < 0) return std::nullopt;
        return static_cast<std::uint64_t>(reached);
    }

    std::optional<std::uint64_t> FramesIn(std::uint64_t bytes) const override {
        if (format_.coding != Coding::Blocks) return bytes / format_.blockAlign;
        // Whole blocks, then part of one.
        std::optional<std::uint64_t> perBlock = FramesInPartialBlock(format_, format_.blockAlign);
        std::optional<std::uint64_t> inPart =
            FramesInPartialBlock(format_, bytes % format_.blockAlign);
        if (!perBlock || !inPart) return std::nullopt;
        return bytes / format_.blockAlign * *perBlock + *inPart;
    }

  private:
    const PlayableFormat& format_;
    SNDFILE* file_;
    std::uint64_t frames_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenSndfileFrames(const SourceInput& input) {
    const PlayableFormat& format = input.format;
    const int subtype = SndfileSubtype(format.tag);
    if (subtype == 0 || format.blockAlign == 0) return nullptr;
    DataView& view = input.view;
    view.header = MinimalRiffHeader(input, view.dataSize);
    view.position = 0;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SF_VIRTUAL_IO io{ViewLength, ViewSeek, ViewRead, ViewWrite, ViewTell};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &view);
    if (file == nullptr) return nullptr;
    const bool agrees = info.channels == static_cast<int>(format.channels) &&
                        info.samplerate == static_cast<int>(format.rate) &&
                        (info.format & SF_FORMAT_SUBMASK) == subtype;
    if (!agrees) {
        sf_close(file);
        return nullptr;
    }
    const std::uint64_t frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    auto source =
        std::unique_ptr<FrameSource>(new (std::nothrow) SndfileFrames(format, file, frames));
    if (!source) sf_close(file);
    return source;
}
