// Wave files whose samples say where they come from, and what the frames that came out of a
// sound output say about them: which milliseconds of a file were heard, and which speaker
// each of its channels reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "wave_builder.h"

namespace wavetest {

// Every millisecond of the file carries its own level, 1000 + 10 x the millisecond, alternating
// in sign every two samples; 44.1 kHz 16-bit stereo, both channels the same.
constexpr int kMillisecondRate = 44100;
constexpr int kMostMilliseconds = 3177;  // the longest file whose levels fit in 16 bits
int MillisecondLevel(int millisecond);
Bytes MillisecondLevelWave(int milliseconds);

// For an output that resamples, and so moves samples by a few units and rings where a level
// changes: every millisecond of the file is a flat step, the same in all its frames, its number
// split over the left and right levels, each one of 162 levels 400 apart. The left level runs
// up and down again while the right one steps once at each turn, so that each millisecond
// differs from the next by one step of one channel; no millisecond is silence. 44.1 kHz 16-bit
// stereo.
constexpr int kMostSteppedMilliseconds = 162 * 162;
Bytes MillisecondStepWave(int milliseconds);

// Which milliseconds of a millisecond-level file of `milliseconds` reached an output.
struct HeardMilliseconds {
    int milliseconds = 0;  // of the file
    int first = -1;        // the first millisecond heard; -1 when none was
    int last = -1;
    std::vector<int> missing;       // not one of its frames was heard
    std::vector<int> partial;       // fewer of its frames than the file holds
    std::vector<int> repeated;      // more of its frames than the file holds
    std::size_t strangeFrames = 0;  // neither silence nor any millisecond's level
    std::size_t backwardSteps = 0;  // a millisecond heard after a later one
    std::size_t lastFrameEnd = 0;   // the byte offset just past the last frame heard
    // Of a millisecond-step file: at each step back, how many milliseconds were heard again.
    std::vector<int> heardAgain;

    // Every frame of the file, once, in order; silence around it is fine.
    bool Complete() const;
    // Every millisecond of the file from the first to the last heard, in most of its frames;
    // repeats are allowed.
    bool NoneMissing() const { return first == 0 && last == milliseconds - 1 && missing.empty(); }
};
std::ostream& operator<<(std::ostream& out, const HeardMilliseconds& heard);

// Reads s16le frames of `outputChannels` channels at 44.1 kHz (the first two channels carry
// the file's two) as the output of a millisecond-level file of `milliseconds`.
HeardMilliseconds ReadMilliseconds(const Bytes& s16le, int outputChannels, int milliseconds);
// The same for a millisecond-step file, counting a frame for a millisecond when both its
// levels stand within a quarter of a step of that millisecond's for a few frames in a row.
// A millisecond is missing when half its frames or fewer were heard, partial or repeated
// when fewer or more than the file holds, give or take a few that a resampler moves; frames
// that are neither silence nor steady are strange.
HeardMilliseconds ReadMillisecondSteps(const Bytes& s16le, int outputChannels, int milliseconds);

// Every frame carries its own number: the left sample its low 16 bits, the right one 0x1000
// plus the rest, so that no frame is silence; 44.1 kHz 16-bit stereo.
Bytes FrameRampWave(std::uint32_t frames);

// Which frames of a frame-ramp file of `frames` reached an output, in the order they came.
struct HeardRamp {
    std::uint32_t frames = 0;  // of the file
    std::int64_t first = -1;   // the first frame heard; -1 when none was
    std::int64_t last = -1;
    std::vector<std::uint32_t> gaps;     // frames skipped, at each jump forward
    std::vector<std::uint32_t> repeats;  // frames heard again, at each jump back
    std::size_t strangeFrames = 0;       // neither silence nor any frame's number

    // Every frame of the file from the first to the last, none skipped; repeats are allowed.
    bool NoneMissing() const {
        return first == 0 && last == static_cast<std::int64_t>(frames) - 1 && gaps.empty() &&
               strangeFrames == 0;
    }
};
std::ostream& operator<<(std::ostream& out, const HeardRamp& heard);
HeardRamp ReadFrameRamp(const Bytes& s16le, int outputChannels, std::uint32_t frames);

// Each channel carries its own constant level, ChannelLevel(channel) at 16-bit scale, in the
// format's sample width (8, 16, 24 or 32-bit integers, or 32-bit float); the format may be
// WAVE_FORMAT_EXTENSIBLE, whose channel mask is then the test's to choose.
int ChannelLevel(int channel);
Bytes ChannelLevelWave(const Format& format, std::uint32_t frames);

constexpr int kSilentChannel = -1;  // an output channel that carried only silence
constexpr int kMixedChannel = -2;   // one that carried no single file channel's level

// For each output channel of `samples16` (interleaved, at 16-bit scale), the channel of a
// channel-level file of `fileChannels` whose level it carried, kSilentChannel or kMixedChannel.
// A few frames of anything else (a resampler's first frames) are allowed.
std::vector<int> ChannelsReached(const std::vector<int>& samples16, int outputChannels,
                                 int fileChannels);

// s16le bytes as samples, and samples at 32-bit scale (DecodedFrames) at 16-bit scale.
std::vector<int> SamplesOfS16le(const Bytes& s16le);
std::vector<int> AtSixteenBits(const std::vector<int>& samples32);

// 16-bit samples in which one channel at a time carries its level, for `framesEach` frames,
// channel after channel, each followed by as long a silence.
Bytes ChannelByChannelWave(const Format& format, std::uint32_t framesEach);

// For a channel-by-channel file played into `samples16` of `outputChannels` channels: the
// output channels that each file channel was heard in, in the file's order. Steady stretches
// of at least `leastFrames` frames count; a file channel heard nowhere is missing from the list.
std::vector<std::vector<int>> WhereEachChannelWasHeard(const std::vector<int>& samples16,
                                                       int outputChannels, std::size_t leastFrames);

}  // namespace wavetest
