#include "alsa_channel_map.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// ALSA's name for each speaker, in the order of Speaker.
constexpr unsigned kPositions[kSpeakerCount] = {
    SND_CHMAP_FL,  SND_CHMAP_FR,  SND_CHMAP_FC,  SND_CHMAP_LFE, SND_CHMAP_RL,  SND_CHMAP_RR,
    SND_CHMAP_FLC, SND_CHMAP_FRC, SND_CHMAP_RC,  SND_CHMAP_SL,  SND_CHMAP_SR,  SND_CHMAP_TC,
    SND_CHMAP_TFL, SND_CHMAP_TFC, SND_CHMAP_TFR, SND_CHMAP_TRL, SND_CHMAP_TRC, SND_CHMAP_TRR,
};

// The layouts of a device without a channel map (ALSA's own surround40, surround50, surround51
// and surround71 devices, and its pulse plugin), each the first channels of this order.
constexpr Speaker kStandardOrder[] = {
    Speaker::FrontLeft,   Speaker::FrontRight,   Speaker::BackLeft, Speaker::BackRight,
    Speaker::FrontCenter, Speaker::LowFrequency, Speaker::SideLeft, Speaker::SideRight};
constexpr std::size_t kStandardCounts[] = {2, 4, 5, 6, 8};

SpeakerLayout StandardLayout(std::size_t channels) {
    SpeakerLayout layout;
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

// The speakers of ALSA positions, or nothing when one of them is no wave speaker.
std::optional<SpeakerLayout> SpeakersOf(const std::vector<unsigned>& positions) {
    if (positions.size() > kSpeakerCount) return std::nullopt;
    SpeakerLayout layout;
    for (unsigned position : positions) {
        const auto* found = std::find(std::begin(kPositions), std::end(kPositions), position);
        if (found == std::end(kPositions)) return std::nullopt;
        layout.Add(static_cast<Speaker>(found - std::begin(kPositions)));
    }
    return layout;
}

std::vector<std::pair<unsigned, unsigned>> Pairs(const std::vector<unsigned>& positions) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (std::size_t i = 0; i + 1 < positions.size(); i += 2)
        pairs.emplace_back(positions[i], positions[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Whether an offer takes `wanted` as it stands: a fixed map only in its own order, a variable
// one in any order, a paired one in any order of its pairs.
bool Takes(const ChannelMaps::Offer& offer, std::vector<unsigned> wanted) {
    std::vector<unsigned> offered = offer.positions;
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

// The standard speakers that must be there for every channel of `speakers` to be heard: each
// speaker that a standard layout has, and the neighbours that share each one it lacks.
SpeakerLayout Needed(const SpeakerLayout& speakers) {
    const SpeakerLayout standard = StandardLayout(std::size(kStandardOrder));
    SpeakerLayout needed;
    for (Speaker speaker : speakers) {
        SpeakerLayout shared;
        shared.Add(speaker);
        if (!Holds(standard, speaker)) shared = SharedAmong(speaker, standard);
        for (Speaker one : shared) {
            if (!Holds(needed, one)) needed.Add(one);
        }
    }
    return needed;
}

bool HoldsAll(const SpeakerLayout& layout, const SpeakerLayout& speakers) {
    return std::all_of(speakers.begin(), speakers.end(),
                       [&](Speaker speaker) { return Holds(layout, speaker); });
}

class AlsaMaps final : public ChannelMaps {
  public:
    AlsaMaps(const AlsaLibrary& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm) {}

    std::vector<Offer> Offers() override {
        std::vector<Offer> offers;
        snd_pcm_chmap_query_t** queried = alsa_.pcm_query_chmaps(pcm_);
        if (queried == nullptr) return offers;
        for (snd_pcm_chmap_query_t** offer = queried; *offer != nullptr; ++offer)
            offers.push_back({static_cast<int>((*offer)->type), PositionsOf((*offer)->map)});
        alsa_.pcm_free_chmaps(queried);
        return offers;
    }

    bool Set(const std::vector<unsigned>& positions) override {
        std::unique_ptr<snd_pcm_chmap_t, decltype(&std::free)> map(
            static_cast<snd_pcm_chmap_t*>(
                std::malloc(sizeof(snd_pcm_chmap_t) + positions.size() * sizeof(unsigned))),
            &std::free);
        if (!map) return false;
        map->channels = static_cast<unsigned>(positions.size());
        std::copy(positions.begin(), positions.end(), map->pos);
        return alsa_.pcm_set_chmap(pcm_, map.get()) == 0;
    }

    std::vector<unsigned> Current() override {
        std::unique_ptr<snd_pcm_chmap_t, decltype(&std::free)> map(alsa_.pcm_get_chmap(pcm_),
                                                                   &std::free);
        return map ? PositionsOf(*map) : std::vector<unsigned>{};
    }

  private:
    static std::vector<unsigned> PositionsOf(const snd_pcm_chmap_t& map) {
        std::vector<unsigned> positions(map.pos, map.pos + map.channels);
        for (unsigned& position : positions)
            position &= SND_CHMAP_POSITION_MASK;
        return positions;
    }

    const AlsaLibrary& alsa_;
    snd_pcm_t* pcm_;
};

}  // namespace

std::unique_ptr<ChannelMaps> AlsaChannelMaps(const AlsaLibrary& alsa, snd_pcm_t* pcm) {
    return std::make_unique<AlsaMaps>(alsa, pcm);
}

SpeakerPlan PlanSpeakers(ChannelMaps& maps, std::size_t channels, const SpeakerLayout& speakers,
                         const std::function<bool(std::size_t)>& takes) {
    // ALSA's one and two channels are the wave format's own.
    if (channels <= 2 || speakers.count != channels) return {channels, {}, {}};
    const std::vector<unsigned> own = AlsaPositions(speakers);
    std::vector<ChannelMaps::Offer> offers = maps.Offers();
    if (takes(channels)) {
        for (const ChannelMaps::Offer& offer : offers) {
            if (Takes(offer, own)) return {channels, speakers, own};
        }
    }
    const SpeakerLayout needed = Needed(speakers);
    std::sort(offers.begin(), offers.end(),
              [](const auto& a, const auto& b) { return a.positions.size() < b.positions.size(); });
    for (const ChannelMaps::Offer& offer : offers) {
        std::optional<SpeakerLayout> offered = SpeakersOf(offer.positions);
        if (offered && HoldsAll(*offered, needed) && takes(offered->count))
            return {offered->count, *offered, offer.positions};
    }
    for (std::size_t count : kStandardCounts) {
        SpeakerLayout standard = StandardLayout(count);
        if (HoldsAll(standard, needed) && takes(count)) return {count, standard, {}};
    }
    return {channels, speakers, {}};
}

SpeakerLayout PlaceSpeakers(ChannelMaps& maps, const SpeakerPlan& plan) {
    if (plan.speakers.count == 0) return {};
    // A device may take a map and go on in another, so the map in force is what counts.
    if (!plan.map.empty() && maps.Set(plan.map) && maps.Current() == plan.map) return plan.speakers;
    std::optional<SpeakerLayout> reported = SpeakersOf(maps.Current());
    if (reported && reported->count == plan.channels) return *reported;
    return plan.speakers;
}
