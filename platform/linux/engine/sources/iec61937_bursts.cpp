/*
 * Recognises compressed audio carried as IEC 61937 bursts in 16-bit stereo samples, and unwraps it
 * into a plain byte stream. FindBursts() decides whether the data is such a stream, and its
 * result, the kind of payload and the offset of the first preamble, is what BurstPayloads works
 * from. Read() then draws on NextBurst(), which loads one payload at a time and puts its bytes in
 * order. Payload kinds are compared by their address in one constant table.
 */
#include "iec61937_bursts.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace {

// The two sync words as little-endian samples: in the file they are the bytes 72 F8 1F 4E.
constexpr std::uint16_t kPa = 0xF872;
constexpr std::uint16_t kPb = 0x4E1F;
constexpr std::size_t kPreambleBytes = 8;
constexpr std::size_t kFrameBytes = 4;  // one 16-bit stereo frame
// Demanding several preambles, each one period after the last, keeps ordinary samples that happen
// to match the sync words from passing as a burst.
constexpr int kBurstsNeeded = 3;
// How far past a burst's payload the next preamble is looked for, as the stuffing of the
// longest period leaves it.
constexpr std::uint64_t kLongestGap = 6144 * kFrameBytes;

using Rule = EncodingRule;
using Source = FrameSourceKind;

// The data types of IEC 61937-2 that the codecs module decodes, each with its period.
const BurstPayload kPayloads[] = {
    {0x01, "AC-3", {0x2000, "AC-3", Rule::CodedFrames, Source::CodecModule, "ac3"}, 1536, false},
    {0x04,
     "MPEG-1 Layer-1",
     {0x0050, "MPEG", Rule::CodedFrames, Source::CodecModule, "mp1"},
     384,
     false},
    {0x05,
     "MPEG Layer-2/3",
     {0x0050, "MPEG", Rule::CodedFrames, Source::CodecModule, "mp3"},
     1152,
     false},
    {0x06,
     "MPEG-2 with extension",
     {0x0050, "MPEG", Rule::CodedFrames, Source::CodecModule, "mp3"},
     1152,
     false},
    {0x07, "AAC", {0x1600, "AAC", Rule::CodedFrames, Source::CodecModule, "aac"}, 1024, false},
    {0x08,
     "MPEG-2 Layer-1 at half rate",
     {0x0050, "MPEG", Rule::CodedFrames, Source::CodecModule, "mp1"},
     768,
     false},
    {0x09,
     "MPEG-2 Layer-2 at half rate",
     {0x0050, "MPEG", Rule::CodedFrames, Source::CodecModule, "mp2"},
     2304,
     false},
    {0x0A,
     "MPEG-2 Layer-3 at half rate",
     {0x0050, "MPEG", Rule::CodedFrames, Source::CodecModule, "mp3"},
     1152,
     false},
    {0x0B, "DTS", {0x2001, "DTS", Rule::CodedFrames, Source::CodecModule, "dts"}, 512, false},
    {0x0C, "DTS", {0x2001, "DTS", Rule::CodedFrames, Source::CodecModule, "dts"}, 1024, false},
    {0x0D, "DTS", {0x2001, "DTS", Rule::CodedFrames, Source::CodecModule, "dts"}, 2048, false},
    {0x13, "AAC", {0x1600, "AAC", Rule::CodedFrames, Source::CodecModule, "aac"}, 2048, false},
    {0x15,
     "E-AC-3",
     {0x2000, "E-AC-3", Rule::CodedFrames, Source::CodecModule, "eac3"},
     6144,
     true},
};

// Only the low five bits hold the data type, so 0x0801 is looked up as 0x01, AC-3. The DTS types
// have separate entries, so a change between them counts as another payload.
const BurstPayload* PayloadOf(std::uint16_t burstInfo) {
    const auto type = static_cast<std::uint8_t>(burstInfo & 0x1F);
    const auto* found = std::find_if(std::begin(kPayloads), std::end(kPayloads),
                                     [type](const BurstPayload& p) { return p.dataType == type; });
    return found != std::end(kPayloads) ? found : nullptr;
}

std::uint16_t WordAt(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// A burst's preamble, read at `offset` of the data.
struct Preamble {
    std::uint16_t info = 0;
    // In bits or in bytes, as the payload's `lengthInBytes` says; PayloadBytes() settles it.
    std::uint16_t length = 0;
};

std::optional<Preamble> PreambleAt(const DataView& view, std::uint64_t offset) {
    unsigned char words[kPreambleBytes];
    if (view.ReadAt(offset, words, sizeof words) != sizeof words) return std::nullopt;
    if (WordAt(words) != kPa || WordAt(words + 2) != kPb) return std::nullopt;
    return Preamble{WordAt(words + 4), WordAt(words + 6)};
}

// The payload's bytes that a preamble gives.
std::uint64_t PayloadBytes(const BurstPayload& payload, const Preamble& preamble) {
    // Bits are rounded up to whole bytes: 3584 give 448 and 3585 give 449.
    return payload.lengthInBytes ? preamble.length : (preamble.length + 7u) / 8u;
}

}  // namespace

std::optional<BurstStream> FindBursts(const DataView& view) {
    // Only zero samples before the first preamble: the first frame that is not all zero must
    // begin one.
    std::array<unsigned char, 4096> chunk{};
    std::uint64_t first = 0;
    for (bool found = false; !found;) {
        if (first >= kBurstSearchBytes) return std::nullopt;
        const std::uint64_t got = view.ReadAt(first, chunk.data(), chunk.size());
        if (got < kFrameBytes) return std::nullopt;
        std::size_t at = 0;
        // The chunk is a whole number of frames, so no frame is split between two reads.
        while (at + kFrameBytes <= got &&
               std::all_of(chunk.begin() + at, chunk.begin() + at + kFrameBytes,
                           [](unsigned char byte) { return byte == 0; }))
            at += kFrameBytes;
        first += at;
        found = at + kFrameBytes <= got;
    }
    // Tested again because the last chunk may have carried `first` past the limit.
    if (first >= kBurstSearchBytes) return std::nullopt;
    std::optional<Preamble> preamble = PreambleAt(view, first);
    if (!preamble) return std::nullopt;
    const BurstPayload* payload = PayloadOf(preamble->info);
    if (payload == nullptr) return std::nullopt;
    const std::uint64_t periodBytes = std::uint64_t{payload->period} * kFrameBytes;
    // The first preamble is read again as burst 0 so that its length is tested too. For AC-3 the
    // three lie 6144 bytes apart, and each payload may fill at most 6136 of them.
    for (int burst = 0; burst < kBurstsNeeded; ++burst) {
        std::optional<Preamble> at = PreambleAt(view, first + burst * periodBytes);
        if (!at || PayloadOf(at->info) != payload || at->length == 0 ||
            PayloadBytes(*payload, *at) > periodBytes - kPreambleBytes) {
            return std::nullopt;
        }
    }
    return BurstStream{payload, first};
}

// Loads the next payload of the stream's kind into `payload_`, passing over pauses and other
// kinds. False means that no preamble came within the gap, or that the data ended first.
bool BurstPayloads::NextBurst() {
    std::array<unsigned char, 4096> chunk{};
    for (std::uint64_t from = next_, limit = next_ + kLongestGap; from < limit;) {
        const std::uint64_t got = view_.ReadAt(from, chunk.data(), chunk.size());
        if (got < kPreambleBytes) return false;
        std::size_t at = 0;
        // A preamble needs 8 bytes, so a full chunk is left at 4092 and the next read starts
        // there. One that straddles two chunks is thus still seen whole.
        for (; at + kPreambleBytes <= got; at += kFrameBytes) {
            if (WordAt(&chunk[at]) != kPa || WordAt(&chunk[at + 2]) != kPb) continue;
            const Preamble preamble{WordAt(&chunk[at + 4]), WordAt(&chunk[at + 6])};
            const std::uint64_t start = from + at + kPreambleBytes;
            const BurstPayload* payload = PayloadOf(preamble.info);
            // A pause or a null burst gives its length in bits whatever its type.
            const std::uint64_t bytes =
                payload != nullptr ? PayloadBytes(*payload, preamble) : (preamble.length + 7u) / 8u;
            // The next preamble begins a frame after this payload's last word.
            next_ = (start + bytes + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
            // The search starts afresh behind the skipped burst with a full gap allowed. `at` is
            // zeroed so that the step below the loop does not move `from` again.
            if (payload != stream_.payload || bytes == 0) {
                from = limit = next_;
                limit += kLongestGap;
                at = 0;
                break;
            }
            // Each 16-bit sample holds two bytes of the stream, the first in its high byte.
            payload_.resize(static_cast<std::size_t>(bytes + 1) / 2 * 2);
            const std::uint64_t read = view_.ReadAt(start, payload_.data(), payload_.size());
            if (read < bytes) return false;
            for (std::size_t word = 0; word + 1 < payload_.size(); word += 2)
                std::swap(payload_[word], payload_[word + 1]);
            payload_.resize(static_cast<std::size_t>(bytes));
            given_ = 0;
            return true;
        }
        if (at != 0) from += at;
    }
    return false;
}

// Joins payloads without a seam, so a request may span several bursts and comes back short only at
// the end.
std::size_t BurstPayloads::Read(unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count && !ended_) {
        if (given_ == payload_.size() && !NextBurst()) {
            // Stays set until Rewind(), so a failed NextBurst() is not tried again and what it
            // left in `payload_` is not given out.
            ended_ = true;
            break;
        }
        const std::size_t take = std::min(count - done, payload_.size() - given_);
        std::copy_n(payload_.begin() + static_cast<std::ptrdiff_t>(given_), take, out + done);
        given_ += take;
        done += take;
    }
    return done;
}

// With `payload_` empty and `given_` at 0, the next Read() loads the first burst again.
void BurstPayloads::Rewind() {
    next_ = stream_.start;
    payload_.clear();
    given_ = 0;
    ended_ = false;
}
