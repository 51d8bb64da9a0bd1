/*
 * Builds wave files whose samples tell which millisecond, frame or channel they belong to, and
 * reads played 16-bit output back to tell what was lost, repeated, out of order or sent elsewhere.
 * The millisecond, step, ramp and channel files each have a reader that inverts the writer's
 * arithmetic, so the two sides share their constants and must change together. The readers skip
 * silence and count a frame that fits no expected level as strange or mixed. The plain millisecond
 * and ramp readers want samples unchanged, while the step and channel readers allow the error of a
 * resampler.
 */
#include "level_wave.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace wavetest {
namespace {

// Millisecond m has the level 1000 + 10 * m, so millisecond 0 is already far from silence and 25
// stands at 1250.
constexpr int kMillisecondBase = 1000;
constexpr int kMillisecondStep = 10;
constexpr int kChannelStep = 2000;
// Far enough from the next channel's level, close enough to survive a resampler's ripple.
constexpr int kChannelTolerance = 300;
// Magnitudes below this count as silence. The step levels nearest to zero are -200 and 200, and
// with their tolerance of 100 they still reach a magnitude of 100, so no accepted step is taken
// for silence.
constexpr int kSilence = 100;
// Of an output channel's frames that are not silence, the share that must carry one level.
constexpr double kDominantShare = 0.9;

// Rounds up, so a millisecond begins at the first frame that lies wholly at or after it. At 44100
// frames a second, millisecond 1 begins at frame 45 and millisecond 2 at frame 89: the first holds
// 45 frames, the next 44.
std::size_t FirstFrameOf(int millisecond) {
    return (static_cast<std::size_t>(millisecond) * kMillisecondRate + 999) / 1000;
}

// A signed 16-bit sample.
int SampleAt(const Bytes& bytes, std::size_t at) {
    return static_cast<std::int16_t>(Le16At(bytes, at));
}

// A 44.1 kHz 16-bit stereo file of `milliseconds`, whose frames have the left and right
// samples that `samples(millisecond, frame)` gives.
template <class Samples>
Bytes MillisecondWave(int milliseconds, Samples samples) {
    const std::size_t frames = FirstFrameOf(milliseconds);
    Bytes data;
    data.reserve(frames * 4);
    int millisecond = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // The limits come from FirstFrameOf, as do the counts that SortByFramesHeard expects, so
        // writer and reader agree on which milliseconds hold 44 frames and which 45.
        while (FirstFrameOf(millisecond + 1) <= frame)
            ++millisecond;
        const auto [left, right] = samples(millisecond, frame);
        const Bytes l = Le16(static_cast<std::uint16_t>(left));
        const Bytes r = Le16(static_cast<std::uint16_t>(right));
        data.insert(data.end(), {l[0], l[1], r[0], r[1]});
    }
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(Format(1, 2, kMillisecondRate, 16))),
                                Chunk("data", data)}));
}

// The millisecond-step file's levels, the same in each channel: far enough apart that a
// resampler's error and ripple stay within the tolerance, and none of them silence.
constexpr int kStepLevels = 162;
constexpr int kStepSpacing = 400;
// Comes to -32200, and the highest of the 162 steps to 32200. The even number of steps puts zero
// midway between steps 80 and 81, at -200 and 200.
constexpr int kLowestStep = -(kStepLevels - 1) * kStepSpacing / 2;
constexpr int kStepTolerance = kStepSpacing / 4;
// Every left step pairs with every right step, which gives 162 * 162 = 26244 distinct
// milliseconds; a longer file would need levels that do not exist.
static_assert(kStepLevels * kStepLevels == kMostSteppedMilliseconds);
static_assert(-kLowestStep + kStepTolerance <= 32767);
// Frames in a row that one millisecond's levels must stand in to count: a resampler that
// starts from silence passes other levels on its way, a frame or two at each.
constexpr std::size_t kSteadyFrames = 8;
// Frames that a resampler may add to or take from a millisecond at its edges.
constexpr std::size_t kResamplerSlack = 4;

int StepLevel(int step) {
    return kLowestStep + kStepSpacing * step;
}

// The step that `sample` stands at, or -1 when it stands within the tolerance of none.
int StepOf(int sample) {
    // Adding half a spacing before the division rounds to the nearest step. A sample of 250 has
    // the offset 32450, which gives step 81 with an error of 50; 350 also rounds to step 81, but
    // its error of 150 is past the tolerance and gives -1.
    const int offset = sample - kLowestStep;
    if (offset < -kStepTolerance) return -1;
    const int step = (offset + kStepSpacing / 2) / kStepSpacing;
    if (step >= kStepLevels || std::abs(offset - step * kStepSpacing) > kStepTolerance) return -1;
    return step;
}

// The millisecond whose levels a frame of a millisecond-step file has, or -1 when none.
int SteppedMillisecond(int left, int right) {
    const int leftStep = StepOf(left);
    const int rightStep = StepOf(right);
    if (leftStep < 0 || rightStep < 0) return -1;
    // Undoes the mirrored left steps of the odd right steps: right step 1 with left step 161 is
    // 162 + 0, millisecond 162. The result may lie past the end of the file, so the caller checks
    // it against the length.
    return rightStep * kStepLevels + (rightStep % 2 == 0 ? leftStep : kStepLevels - 1 - leftStep);
}

// Sorts each millisecond of `heard` by how many of its frames were heard (`counts`): missing
// below `leastHeard` of them, partial or repeated when fewer or more than the file holds by
// more than `slack`.
void SortByFramesHeard(HeardMilliseconds& heard, const std::vector<std::size_t>& counts,
                       std::size_t (*leastHeard)(std::size_t frames), std::size_t slack) {
    // The slack is added to the counts, never subtracted, because they are unsigned. For a
    // millisecond of 45 frames in the step reader (at least 23, slack 4), up to 22 is missing, 23
    // to 40 partial, 41 to 49 as it should be, and 50 or more repeated.
    for (int millisecond = 0; millisecond < heard.milliseconds; ++millisecond) {
        std::size_t expected = FirstFrameOf(millisecond + 1) - FirstFrameOf(millisecond);
        std::size_t count = counts[static_cast<std::size_t>(millisecond)];
        if (count < leastHeard(expected)) {
            heard.missing.push_back(millisecond);
        } else if (count + slack < expected) {
            heard.partial.push_back(millisecond);
        } else if (count > expected + slack) {
            heard.repeated.push_back(millisecond);
        }
    }
}

// "12-15, 40" for {12, 13, 14, 15, 40}.
void PrintRanges(std::ostream& out, const std::vector<int>& values) {
    // The number of values comes before the ranges, so the five values above print as "5 (12-15,
    // 40)" and an empty list as "0". The values must ascend for neighbours to join, which
    // SortByFramesHeard ensures by going through the milliseconds in order.
    out << values.size();
    if (values.empty()) return;
    out << " (";
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
            ++j;
        if (i > 0) out << ", ";
        out << values[i];
        if (j > i) out << "-" << values[j];
        i = j + 1;
    }
    out << ")";
}

// The subtype of a WAVE_FORMAT_EXTENSIBLE block: the first two bytes of its SubFormat GUID.
std::uint16_t SampleTag(const Format& format) {
    // With an extra block too short to hold the subtype, the outer tag 0xFFFE itself is returned;
    // it is not 3, so ChannelLevelWave then writes integer samples.
    if (format.tag != 0xFFFE || format.extra.size() < 10) return format.tag;
    return Le16At(format.extra, 8);
}

// `level` is on the 16-bit scale and is brought to the width asked for. 2000 becomes 135 in 8 bits
// (unsigned, around 128), the bytes 00 D0 07 in 24 bits, and about 0.061 as a float. A float is
// copied as four bytes, so its width must be at least 4.
Bytes EncodedLevel(int level, std::size_t width, bool floating) {
    Bytes sample(width);
    if (floating) {
        float value = static_cast<float>(level) / 32768.0f;
        std::memcpy(sample.data(), &value, sizeof value);
    } else if (width == 1) {
        sample[0] = static_cast<std::uint8_t>(128 + (level >> 8));
    } else {
        auto value = static_cast<std::uint32_t>(level) << (8 * (width - 2));
        for (std::size_t i = 0; i < width; ++i)
            sample[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return sample;
}

}  // namespace

int MillisecondLevel(int millisecond) {
    return kMillisecondBase + kMillisecondStep * millisecond;
}

// The magnitude carries the millisecond and the sign turns with every frame, so ReadMilliseconds
// looks at the magnitude alone. Levels must fit 16 bits: millisecond 3176 has 32760, the last that
// does, so a file may be at most 3177 ms long.
Bytes MillisecondLevelWave(int milliseconds) {
    return MillisecondWave(milliseconds, [](int millisecond, std::size_t frame) {
        const int level = MillisecondLevel(millisecond);
        const int sample = frame % 2 == 0 ? level : -level;
        return std::pair<int, int>(sample, sample);
    });
}

// The left channel climbs through its steps while the right stands at an even step and comes down
// at an odd one, so from one millisecond to the next just one channel moves, by one step.
// Millisecond 161 has the steps (161, 0) and 162 has (161, 1); without the turn, the left would
// leap from the highest level to the lowest there.
Bytes MillisecondStepWave(int milliseconds) {
    return MillisecondWave(milliseconds, [](int millisecond, std::size_t) {
        const int right = millisecond / kStepLevels;
        const int left = millisecond % kStepLevels;
        return std::pair<int, int>(StepLevel(right % 2 == 0 ? left : kStepLevels - 1 - left),
                                   StepLevel(right));
    });
}

namespace {

constexpr int kRampHigh = 0x1000;  // the right sample of frame 0

}  // namespace

// The left sample holds the low 16 bits of the frame's number and the right the high bits above
// 0x1000. Frame 70000 has 4464 on the left and 0x1001 on the right.
Bytes FrameRampWave(std::uint32_t frames) {
    Bytes data;
    data.reserve(static_cast<std::size_t>(frames) * 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const Bytes left = Le16(static_cast<std::uint16_t>(frame & 0xFFFF));
        const Bytes right = Le16(static_cast<std::uint16_t>(kRampHigh + (frame >> 16)));
        data.insert(data.end(), {left[0], left[1], right[0], right[1]});
    }
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(Format(1, 2, kMillisecondRate, 16))),
                                Chunk("data", data)}));
}

// Reads the first two channels of each output frame, so `outputChannels` must be at least 2. Each
// jump adds one entry: frame 150 after 99 is a gap of 50, and frame 100 after 149 is a repeat of
// 50. `last` follows the position back on a repeat, so it is the frame heard last, not the
// highest.
HeardRamp ReadFrameRamp(const Bytes& s16le, int outputChannels, std::uint32_t frames) {
    HeardRamp heard;
    heard.frames = frames;
    const std::size_t frameBytes = static_cast<std::size_t>(outputChannels) * 2;
    for (std::size_t at = 0; at + frameBytes <= s16le.size(); at += frameBytes) {
        const unsigned low = s16le[at] | (s16le[at + 1] << 8);
        const unsigned high = s16le[at + 2] | (s16le[at + 3] << 8);
        // Frame 0 has 0x1000 on the right, so no frame of the ramp is all zero and this skips
        // nothing but silence.
        if (low == 0 && high == 0) continue;
        // The lower bound is tested first: the values are unsigned, and a smaller `high` would
        // wrap round in the subtraction.
        if (high < kRampHigh || ((high - kRampHigh) << 16 | low) >= frames) {
            ++heard.strangeFrames;
            continue;
        }
        const std::int64_t frame = static_cast<std::int64_t>((high - kRampHigh) << 16 | low);
        if (heard.first < 0) {
            heard.first = frame;
        } else if (frame > heard.last + 1) {
            heard.gaps.push_back(static_cast<std::uint32_t>(frame - heard.last - 1));
        } else if (frame <= heard.last) {
            heard.repeats.push_back(static_cast<std::uint32_t>(heard.last - frame + 1));
        }
        heard.last = frame;
    }
    return heard;
}

std::ostream& operator<<(std::ostream& out, const HeardRamp& heard) {
    out << "of " << heard.frames << " frames, heard from " << heard.first << " to " << heard.last;
    out << "; skipped:";
    for (std::uint32_t gap : heard.gaps)
        out << " " << gap;
    out << "; heard again:";
    for (std::uint32_t repeat : heard.repeats)
        out << " " << repeat;
    return out << "; strange frames: " << heard.strangeFrames;
}

// `heardAgain` needs no test of its own, since an entry is added only together with a backward
// step.
bool HeardMilliseconds::Complete() const {
    return first == 0 && last == milliseconds - 1 && missing.empty() && partial.empty() &&
           repeated.empty() && strangeFrames == 0 && backwardSteps == 0;
}

std::ostream& operator<<(std::ostream& out, const HeardMilliseconds& heard) {
    out << "of " << heard.milliseconds << " ms, heard from " << heard.first << " to " << heard.last
        << "; missing ";
    PrintRanges(out, heard.missing);
    out << "; partial ";
    PrintRanges(out, heard.partial);
    out << "; repeated ";
    PrintRanges(out, heard.repeated);
    out << "; strange frames " << heard.strangeFrames << "; backward steps " << heard.backwardSteps;
    if (!heard.heardAgain.empty()) {
        out << "; heard again (ms):";
        for (int again : heard.heardAgain)
            out << " " << again;
    }
    return out;
}

HeardMilliseconds ReadMilliseconds(const Bytes& s16le, int outputChannels, int milliseconds) {
    HeardMilliseconds heard;
    heard.milliseconds = milliseconds;
    std::vector<std::size_t> counts(static_cast<std::size_t>(std::max(milliseconds, 0)));
    const std::size_t frameBytes = static_cast<std::size_t>(outputChannels) * 2;
    int previous = -1;
    for (std::size_t at = 0; outputChannels > 0 && at + frameBytes <= s16le.size();
         at += frameBytes) {
        int left = SampleAt(s16le, at);
        int right = outputChannels > 1 ? SampleAt(s16le, at + 2) : left;
        if (left == 0 && right == 0) continue;
        int level = std::abs(left);
        int millisecond = (level - kMillisecondBase) / kMillisecondStep;
        // The level is tested against the base itself, since division rounds towards zero: 995
        // would otherwise pass for millisecond 0 in the quotient, and lower levels would give a
        // negative index into `counts`.
        if (left != right || level < kMillisecondBase ||
            (level - kMillisecondBase) % kMillisecondStep != 0 || millisecond >= milliseconds) {
            ++heard.strangeFrames;
            continue;
        }
        ++counts[static_cast<std::size_t>(millisecond)];
        if (millisecond < previous) ++heard.backwardSteps;
        previous = millisecond;
        if (heard.first < 0) heard.first = millisecond;
        heard.last = std::max(heard.last, millisecond);
        heard.lastFrameEnd = at + frameBytes;
    }
    // Levels are exact here, so nothing is allowed for: of a millisecond of 45 frames, 44 heard
    // make it partial, 46 repeated, and only none at all missing.
    SortByFramesHeard(
        heard, counts, [](std::size_t) -> std::size_t { return 1; }, 0);
    return heard;
}

HeardMilliseconds ReadMillisecondSteps(const Bytes& s16le, int outputChannels, int milliseconds) {
    HeardMilliseconds heard;
    heard.milliseconds = milliseconds;
    std::vector<std::size_t> counts(static_cast<std::size_t>(std::max(milliseconds, 0)));
    const std::size_t frameBytes = static_cast<std::size_t>(outputChannels) * 2;
    // The frames in a row that stood in one millisecond's levels, up to the one under way.
    int run = -1;
    std::size_t runFrames = 0;
    std::size_t runEnd = 0;
    int previous = -1;
    // Closes the run under way and books it only if it was steady; a shorter one becomes strange
    // frames. Runs of the same millisecond add up, so one odd frame in the middle costs little
    // when both parts are steady. Calling it with no run open does nothing.
    auto endRun = [&] {
        if (run < 0) return;
        if (runFrames < kSteadyFrames) {
            heard.strangeFrames += runFrames;
        } else {
            counts[static_cast<std::size_t>(run)] += runFrames;
            if (heard.first < 0) heard.first = run;
            if (run < previous) {
                ++heard.backwardSteps;
                // Counts both ends: falling back from millisecond 120 to 101 means 20 ms heard
                // again.
                heard.heardAgain.push_back(previous - run + 1);
            }
            previous = run;
            heard.last = std::max(heard.last, run);
            heard.lastFrameEnd = runEnd;
        }
        run = -1;
        runFrames = 0;
    };
    for (std::size_t at = 0; outputChannels > 0 && at + frameBytes <= s16le.size();
         at += frameBytes) {
        const int left = SampleAt(s16le, at);
        const int right = outputChannels > 1 ? SampleAt(s16le, at + 2) : left;
        const int millisecond = SteppedMillisecond(left, right);
        if (millisecond != run) endRun();
        // Silence stands at no step, so the line above has already closed any run; this only keeps
        // it from being counted as strange.
        if (std::abs(left) < kSilence && std::abs(right) < kSilence) continue;
        if (millisecond < 0 || millisecond >= milliseconds) {
            ++heard.strangeFrames;
            continue;
        }
        run = millisecond;
        ++runFrames;
        runEnd = at + frameBytes;
    }
    // No later frame closes the last run, so without this the end of the file would be reported
    // missing.
    endRun();
    SortByFramesHeard(
        heard, counts, [](std::size_t frames) { return frames / 2 + 1; }, kResamplerSlack);
    return heard;
}

// File channel 0 has 2000, channel 1 has 4000, and so on. Channel 15, at 32000, is the last whose
// level fits a signed 16-bit sample.
int ChannelLevel(int channel) {
    return kChannelStep * (channel + 1);
}

Bytes ChannelLevelWave(const Format& format, std::uint32_t frames) {
    Bytes fmt = FmtContents(format);
    // The block align is read back from the format chunk, so the data follows what the header
    // says. Bytes of a frame that the channels do not fill are set to zero by the resize below.
    const std::size_t align = Le16At(fmt, 12);
    const std::size_t width = format.channels ? align / format.channels : 0;
    const bool floating = SampleTag(format) == 3;
    Bytes frame;
    for (int channel = 0; channel < format.channels; ++channel) {
        Bytes sample = EncodedLevel(ChannelLevel(channel), width, floating);
        frame.insert(frame.end(), sample.begin(), sample.end());
    }
    frame.resize(align);
    Bytes data;
    data.reserve(align * frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        data.insert(data.end(), frame.begin(), frame.end());
    return Riff("WAVE", Concat({Chunk("fmt ", fmt), Chunk("data", data)}));
}

std::vector<int> ChannelsReached(const std::vector<int>& samples16, int outputChannels,
                                 int fileChannels) {
    std::vector<int> reached;
    for (int output = 0; output < outputChannels; ++output) {
        std::map<int, std::size_t> levels;  // file channel (or kMixedChannel): frames
        std::size_t loud = 0;
        for (std::size_t at = static_cast<std::size_t>(output); at < samples16.size();
             at += static_cast<std::size_t>(outputChannels)) {
            int value = samples16[at];
            if (std::abs(value) < kSilence) continue;
            ++loud;
            // Rounds to the nearest channel level: 2250 gives channel 0 and is within the
            // tolerance, while 2700 also gives channel 0 but is 700 off and counts as mixed.
            int channel = (value + kChannelStep / 2) / kChannelStep - 1;
            bool near = channel >= 0 && channel < fileChannels &&
                        std::abs(value - ChannelLevel(channel)) <= kChannelTolerance;
            ++levels[near ? channel : kMixedChannel];
        }
        int carried = loud == 0 ? kSilentChannel : kMixedChannel;
        for (const auto& [channel, count] : levels) {
            // A share of 0.9 can be reached by one level at most, so the order of the map does not
            // matter. The frames that remain leave room for a resampler's edges.
            if (channel != kMixedChannel && count >= kDominantShare * static_cast<double>(loud)) {
                carried = channel;
            }
        }
        reached.push_back(carried);
    }
    return reached;
}

std::vector<int> SamplesOfS16le(const Bytes& s16le) {
    std::vector<int> samples;
    samples.reserve(s16le.size() / 2);
    for (std::size_t at = 0; at + 2 <= s16le.size(); at += 2)
        samples.push_back(SampleAt(s16le, at));
    return samples;
}

// Division rounds towards zero, so a remnant below one 16-bit step becomes 0 whatever its sign;
// 131072000 becomes 2000.
std::vector<int> AtSixteenBits(const std::vector<int>& samples32) {
    std::vector<int> samples;
    samples.reserve(samples32.size());
    for (int sample : samples32)
        samples.push_back(sample / 65536);
    return samples;
}

// Samples are written as 16-bit whatever `format` says, so it must describe 16-bit frames. Each
// channel sounds alone and is followed by as many silent frames. The silence matters when two file
// channels reach the same output: WhereEachChannelWasHeard would otherwise see one long stretch
// instead of two.
Bytes ChannelByChannelWave(const Format& format, std::uint32_t framesEach) {
    const std::size_t frameBytes = 2u * format.channels;
    Bytes data;
    for (int channel = 0; channel < format.channels; ++channel) {
        Bytes frame(frameBytes, 0);
        const Bytes level = Le16(static_cast<std::uint16_t>(ChannelLevel(channel)));
        std::copy(level.begin(), level.end(), frame.begin() + 2 * channel);
        for (std::uint32_t i = 0; i < framesEach; ++i)
            data.insert(data.end(), frame.begin(), frame.end());
        data.resize(data.size() + framesEach * frameBytes);
    }
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(format)), Chunk("data", data)}));
}

// Gives one entry, the set of loud outputs, for each stretch in which that set stays the same for
// `leastFrames` frames. Shorter stretches, such as a brief overlap of two outputs, are dropped.
// `outputChannels` must be at least 1, since the loop steps by it.
std::vector<std::vector<int>> WhereEachChannelWasHeard(const std::vector<int>& samples16,
                                                       int outputChannels,
                                                       std::size_t leastFrames) {
    const auto width = static_cast<std::size_t>(outputChannels);
    std::vector<std::vector<int>> heard;
    std::vector<int> previous;  // the loud channels of the stretch under way
    std::size_t length = 0;
    bool counted = false;
    for (std::size_t at = 0; at + width <= samples16.size(); at += width) {
        std::vector<int> loud;
        for (int channel = 0; channel < outputChannels; ++channel) {
            if (std::abs(samples16[at + static_cast<std::size_t>(channel)]) >= kSilence)
                loud.push_back(channel);
        }
        if (loud != previous) {
            previous = loud;
            length = 0;
            counted = false;
        }
        // `counted` holds a stretch to a single entry however long it goes on, and is cleared when
        // the set of loud outputs changes.
        if (!loud.empty() && ++length >= leastFrames && !counted) {
            heard.push_back(loud);
            counted = true;
        }
    }
    return heard;
}

}  // namespace wavetest
