// The words in which the device and its sound outputs say why a run cannot play, or stopped
// early. One table holds them all, and the manual page's test reads it, so that the page names
// every reason that a run can give; a new reason is added here, and to the page's DIAGNOSTICS.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

enum class FailureText : std::size_t {
    // The device, when its decoder does not open.
    DecoderCannotBeLoaded,
    DecoderTakesNotEncoding,
    DecoderRefusesStream,
    DecoderFindsOtherRate,
    // The device, while it plays.
    CannotReadAgainFrom,
    NotAnsweredFor,
    PlayedNoneOfItsLastFramesFor,
    PlayedNothingFor,
    OutputFailedWhilePlaying,
    FileEndedWhilePlaying,
    InputSentNothingFor,
    CannotBeDecodedPast,
    DecodesShortOfAnnounced,
    DamagedPacketsSkipped,
    BurstsNeedCodecs,
    OutputCannotPlayOut,
    OutputFailedWhilePlayingOut,
    NotAnsweredSinceStopped,
    // The ALSA output: opening it, and its device's own failures, each after the device's name.
    NoThreadToOpenOn,
    NoAnswerWithin,
    PlaybackWasStopped,
    CannotOpenAlsaDevice,
    AlsaDevice,
    HasNoRoomForParameters,
    OffersNoParameters,
    TakesNoInterleavedFrames,
    RefusesSampleType,
    TakesNoCarryingSampleType,
    CannotTakeChannels,
    CannotPlayAtRate,
    CannotBeSetUp,
    NoSuchSink,
    CannotStartOnceFull,
    GivesNothingToWaitOn,
    FailedWhilePlaying,
    CannotPlayOutLastFrames,
    StoppedPlayingOutInState,
    // ALSA's library, and its configuration.
    CannotLoadAlsaLibrary,
    ConfigurationCannotBeRead,
    CannotAccessFile,
    // The PulseAudio output: reaching its server, and the server's own failures, each after
    // its name.
    CannotReachPulseServer,
    PulseServer,
    CannotOpenStream,
    Count
};

// The text, each "{}" in it replaced by the next of `parts`.
std::string Text(FailureText text, std::initializer_list<std::string> parts = {});

// The text as the table holds it, with "{}" where each part goes.
const char* TextTemplate(FailureText text);
