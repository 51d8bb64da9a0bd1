#include "alsa_channel_map.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// ALSA's name for each speaker, in the order of Speaker.
constexpr unsigned kPositions[kSpeakerCount] = {
    SND_CHMAP_FL,  SND_CHMAP_FR,  SND_CHMAP_FC,  SND_CHMAP_LFE, SND_CHMAP_RL,  SND_CHMAP_RR,
    SND_CHMAP_FLC, SND_CHMAP_FRC, SND_CHMAP_RC,  SND_CHMAP_SL,  SND_CHMAP_SR,  SND_CHMAP_TC,
    SND_CHMAP_TFL, SND_CHMAP_TFC, SND_CHMAP_TFR, SND_CHMAP_TRL, SND_CHMAP_TRC, SND_CHMAP_TRR,
};

// What a device without a channel map makes of 4, 5, 6 and 8 channels (the layouts of ALSA's
// own surround40, surround50, surround51 and surround71 devices, and of its pulse plugin).
constexpr Speaker kStandardOrder[] = {
    Speaker::FrontLeft,   Speaker::FrontRight,   Speaker::BackLeft, Speaker::BackRight,
    Speaker::FrontCenter, Speaker::LowFrequency, Speaker::SideLeft, Speaker::SideRight};

SpeakerLayout StandardOrder(std::size_t channels) {
    SpeakerLayout layout;
    if (channels < 4 || channels == 7 || channels > 8) return layout;
    for (std::size_t channel = 0; channel < channels; ++channel)
        layout.Add(kStandardOrder[channel]);
    return layout;
}

std::vector<unsigned> AlsaPositions(const SpeakerLayout& speakers) {
    std::vector<unsigned> positions;
    for (Speaker speaker : speakers)
        positions.push_back(kPositions[static_cast<std::size_t>(speaker)]);
    return positions;
}

// The positions of a map without their phase and driver flags.
std::vector<unsigned> PositionsOf(const snd_pcm_chmap_t& map) {
    std::vector<unsigned> positions(map.pos, map.pos + map.channels);
    for (unsigned& position : positions)
        position &= SND_CHMAP_POSITION_MASK;
    return positions;
}

std::vector<std::pair<unsigned, unsigned>> Pairs(const std::vector<unsigned>& positions) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (std::size_t i = 0; i + 1 < positions.size(); i += 2)
        pairs.emplace_back(positions[i], positions[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Whether a map of the device's takes `wanted` as it stands: a fixed map only in its own
// order, a variable one in any order, a paired one in any order of its pairs.
bool Takes(const snd_pcm_chmap_query_t& offer, std::vector<unsigned> wanted) {
    std::vector<unsigned> offered = PositionsOf(offer.map);
    if (offered.size() != wanted.size()) return false;
    switch (offer.type) {
        case SND_CHMAP_TYPE_FIXED:
            return offered == wanted;
        case SND_CHMAP_TYPE_VAR:
            std::sort(offered.begin(), offered.end());
            std::sort(wanted.begin(), wanted.end());
            return offered == wanted;
        case SND_CHMAP_TYPE_PAIRED:
            return Pairs(offered) == Pairs(wanted) &&
                   (wanted.size() % 2 == 0 || offered.back() == wanted.back());
        default:
            return false;
    }
}

bool Offers(snd_pcm_t* pcm, const std::vector<unsigned>& wanted) {
    snd_pcm_chmap_query_t** offers = snd_pcm_query_chmaps(pcm);
    if (offers == nullptr) return false;
    bool found = false;
    for (snd_pcm_chmap_query_t** offer = offers; *offer != nullptr && !found; ++offer)
        found = Takes(**offer, wanted);
    snd_pcm_free_chmaps(offers);
    return found;
}

bool SetMap(snd_pcm_t* pcm, const std::vector<unsigned>& positions) {
    std::unique_ptr<snd_pcm_chmap_t, decltype(&std::free)> map(
        static_cast<snd_pcm_chmap_t*>(
            std::malloc(sizeof(snd_pcm_chmap_t) + positions.size() * sizeof(unsigned))),
        &std::free);
    if (!map) return false;
    map->channels = static_cast<unsigned>(positions.size());
    std::copy(positions.begin(), positions.end(), map->pos);
    return snd_pcm_set_chmap(pcm, map.get()) == 0;
}

// The device's map in speakers, or nothing when it reports none of this size or names a
// position that no wave speaker has.
std::optional<SpeakerLayout> ReportedOrder(snd_pcm_t* pcm, std::size_t channels) {
    std::unique_ptr<snd_pcm_chmap_t, decltype(&std::free)> map(snd_pcm_get_chmap(pcm), &std::free);
    if (!map || map->channels != channels) return std::nullopt;
    SpeakerLayout layout;
    for (unsigned position : PositionsOf(*map)) {
        const auto* found = std::find(std::begin(kPositions), std::end(kPositions), position);
        if (found == std::end(kPositions)) return std::nullopt;
        layout.Add(static_cast<Speaker>(found - std::begin(kPositions)));
    }
    return layout;
}

}  // namespace

SpeakerLayout PlaceSpeakers(snd_pcm_t* pcm, const SpeakerLayout& speakers) {
    // ALSA's one and two channels are the wave format's own.
    if (speakers.count <= 2) return {};
    std::vector<unsigned> wanted = AlsaPositions(speakers);
    if (Offers(pcm, wanted) && SetMap(pcm, wanted)) return {};
    return ReportedOrder(pcm, speakers.count).value_or(StandardOrder(speakers.count));
}
