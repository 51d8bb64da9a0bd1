/*
 * Turns a failure reason into readable words in two steps. TextTemplate finds the reason's row in
 * a constant table, and Text copies that row's words and puts the caller's parts in place of the
 * "{}" marks, from left to right. Neither keeps anything between calls, and the table is never
 * changed.
 */
#include "failure_text.h"

#include <algorithm>
#include <iterator>

namespace {

struct Entry {
    FailureText text;
    const char* words;
};

// Rows are found by their enum value, not by their position, so their order is free. The order of
// the marks within a text is not: callers pass parts by position, so DecoderFindsOtherRate needs
// the rate the decoder found first and the header's rate second.
constexpr Entry kTexts[] = {
    {FailureText::DecoderCannotBeLoaded, "its decoder cannot be loaded: {}"},
    {FailureText::DecoderTakesNotEncoding, "its decoder does not take the encoding"},
    {FailureText::DecoderRefusesStream, "its decoder cannot start decoding its data"},
    {FailureText::DecoderFindsOtherRate,
     "its decoder finds its data at {} Hz, not the {} Hz its header gives"},
    {FailureText::CannotReadAgainFrom, "the file cannot be read again from frame {}"},
    {FailureText::NotAnsweredFor, "the output has not answered for {}"},
    {FailureText::PlayedNoneOfItsLastFramesFor,
     "the output has played none of its last frames for {}"},
    {FailureText::PlayedNothingFor, "the output has played nothing for {}"},
    {FailureText::OutputFailedWhilePlaying, "the output failed while playing"},
    {FailureText::FileEndedWhilePlaying, "the file ended while it was playing"},
    {FailureText::InputSentNothingFor, "the input has sent nothing for {}"},
    {FailureText::CannotBeDecodedPast, "its data cannot be decoded past frame {}"},
    {FailureText::DecodesShortOfAnnounced, "its data decodes to {} of the {} frames announced"},
    {FailureText::DamagedPacketsSkipped, "{} damaged packets skipped ({} ms of sound lost)"},
    {FailureText::BurstsNeedCodecs,
     "its data holds {} in IEC 61937 bursts: install waveplayer-codecs to play it"},
    {FailureText::OutputCannotPlayOut, "the output cannot play out its frames"},
    {FailureText::OutputFailedWhilePlayingOut, "the output failed while playing out its frames"},
    {FailureText::NotAnsweredSinceStopped,
     "the output has not answered since playback was stopped"},
    {FailureText::NoThreadToOpenOn, "no memory or no thread to open it on"},
    {FailureText::NoAnswerWithin, "no answer within {}"},
    {FailureText::PlaybackWasStopped, "playback was stopped"},
    {FailureText::CannotOpenAlsaDevice, "cannot open ALSA device \"{}\""},
    {FailureText::AlsaDevice, "ALSA device \"{}\""},
    {FailureText::HasNoRoomForParameters, "has no room for its parameters"},
    {FailureText::OffersNoParameters, "offers no parameters"},
    {FailureText::TakesNoInterleavedFrames, "takes no interleaved frames"},
    {FailureText::RefusesSampleType, "refuses the sample type"},
    {FailureText::TakesNoCarryingSampleType,
     "takes none of the sample types that can carry the frames"},
    {FailureText::CannotTakeChannels, "cannot take {} channels"},
    {FailureText::CannotPlayAtRate, "cannot play at {} Hz"},
    {FailureText::CannotBeSetUp, "cannot be set up"},
    {FailureText::NoSuchSink,
     "cannot be set up: the chosen sink does not exist on the sound server: {}"},
    {FailureText::CannotStartOnceFull, "cannot be set to start once its buffer is full"},
    {FailureText::GivesNothingToWaitOn, "gives nothing to wait on"},
    {FailureText::FailedWhilePlaying, "failed while playing"},
    {FailureText::CannotPlayOutLastFrames, "cannot play out its last frames"},
    {FailureText::StoppedPlayingOutInState, "stopped playing out its last frames, in state {}"},
    {FailureText::CannotLoadAlsaLibrary, "cannot load libasound"},
    {FailureText::ConfigurationCannotBeRead, "ALSA's configuration cannot be read"},
    {FailureText::CannotAccessFile, "cannot access file {}"},
    {FailureText::CannotReachPulseServer, "cannot reach the PulseAudio server"},
    {FailureText::PulseServer, "the PulseAudio server"},
    {FailureText::CannotOpenStream, "cannot open a stream"},
};
// Count stands last in the enum and so equals the number of reasons before it; a reason added
// there without a row here stops the build.
static_assert(std::size(kTexts) == static_cast<std::size_t>(FailureText::Count),
              "one text for each FailureText");

}  // namespace

const char* TextTemplate(FailureText text) {
    const Entry* found = std::find_if(std::begin(kTexts), std::end(kTexts),
                                      [text](const Entry& entry) { return entry.text == text; });
    // Falls back to an empty string rather than null, because Text builds a std::string from the
    // result.
    return found != std::end(kTexts) ? found->words : "";
}

// Parts beyond the last mark are dropped, and marks beyond the last part stay in the text as "{}".
std::string Text(FailureText text, std::initializer_list<std::string> parts) {
    std::string filled = TextTemplate(text);
    std::size_t from = 0;
    for (const std::string& part : parts) {
        const std::size_t at = filled.find("{}", from);
        if (at == std::string::npos) break;
        filled.replace(at, 2, part);
        // The search resumes after the inserted part, so a "{}" inside a part, such as a file
        // name, is not filled by the next one. In DecodesShortOfAnnounced with "10" and "20", the
        // first mark is at 20, the search goes on from 22 and finds the second at 30.
        from = at + part.size();
    }
    return filled;
}
