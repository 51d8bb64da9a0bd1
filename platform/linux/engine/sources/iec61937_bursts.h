// Compressed streams carried in 16-bit stereo PCM as IEC 61937 bursts, as S/PDIF captures and
// "DTS-WAV" rips hold them: each burst is a preamble of four 16-bit words (Pa 0xF872, Pb 0x4E1F,
// Pc the burst info with the payload's data type, Pd the payload's length), then the payload,
// each of its 16-bit words stored as a sample, and zero stuffing up to the repetition period
// that the data type gives, so that the bursts keep the PCM's frames frame for frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "data_view.h"
#include "encoding_registry.h"

// A payload that bursts carry, by its IEC 61937 data type.
struct BurstPayload {
    std::uint8_t dataType;
    const char* name;      // as a person calls it
    Encoding encoding;     // how the codecs module decodes it
    std::uint32_t period;  // the repetition period, in frames of the PCM
    bool lengthInBytes;    // Pd counts bytes rather than bits
};

// Where a stream of bursts starts in the data, and what it carries.
struct BurstStream {
    const BurstPayload* payload = nullptr;
    std::uint64_t start = 0;  // the byte offset of the first burst's preamble
};

// The bytes of the data that detection reads at most: a first preamble is looked for in the
// first 64 KiB, and three bursts must follow from there, of a period of at most 6144 frames.
constexpr std::size_t kBurstSearchBytes = 64 * 1024;
constexpr std::size_t kBurstLookBytes = kBurstSearchBytes + 3 * 6144 * 4;

// The bursts that the data of a 16-bit stereo PCM file starts with, or nothing. Strict, so that
// no recording is ever taken for one: only zero samples before a preamble within the first
// 64 KiB, at a frame's start, and at least three consecutive bursts of one known data type at
// the period it gives, each payload within its period. A recording's first sample that is not
// zero ends the search, so a file that is no burst stream costs one read.
std::optional<BurstStream> FindBursts(const DataView& view);

// The payloads of the bursts, one after another, in the byte order of the stream they carry.
// A burst of another data type (a pause, a null burst) is passed over; the payloads end at the
// first preamble that cannot be read whole, or the end of the data.
class BurstPayloads {
  public:
    BurstPayloads(const DataView& view, BurstStream stream) : view_(view), stream_(stream) {}

    // Up to `count` bytes of payload; fewer only at the end.
    std::size_t Read(unsigned char* out, std::size_t count);
    // Back to the first burst.
    void Rewind();

  private:
    // Finds the next burst of the stream's type from `next_`; false when there is none.
    bool NextBurst();

    const DataView& view_;
    BurstStream stream_;
    std::uint64_t next_ = stream_.start;  // where the next preamble is looked for
    std::vector<unsigned char> payload_;  // the burst's payload, in the stream's byte order
    std::size_t given_ = 0;               // how much of it has been read
    bool ended_ = false;
};
