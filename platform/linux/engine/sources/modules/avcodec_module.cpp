// The codecs module: wave files' long tail of encodings, decoded by libavcodec. Only a run
// whose file needs it maps libavcodec, and it is packed apart from the program.
//
// The data is cut into packets as libavformat's wave reader cuts it: by libavcodec's parser
// for the encoding where it has one, or else in runs of whole blocks, so that the frames are
// those that ffmpeg decodes from the same file.
//
// A packet that the decoder rejects costs its own frames, no more: silence of its length takes
// its place, so that what follows stays in time, unless nothing decodes for a second of the
// stream after it, where the stream is taken to be undecodable from there on.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "decoder_module.h"

namespace {

// As libavformat reads a wave file's data: this much at a time, in whole blocks.
constexpr std::size_t kReadSize = 4096;
constexpr std::uint32_t kWaveSpeakers = 0x3FFFF;

// The decoder of the codec that the program resolved for the encoding.
const AVCodec* DecoderOf(const WaveplayerEncoding& encoding) {
    if (encoding.codec == nullptr) return nullptr;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(encoding.codec);
    if (descriptor == nullptr || descriptor->type != AVMEDIA_TYPE_AUDIO) return nullptr;
    return avcodec_find_decoder(descriptor->id);
}

int SampleOf(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            return WAVEPLAYER_SAMPLE_U8;
        case AV_SAMPLE_FMT_S16:
            return WAVEPLAYER_SAMPLE_S16;
        case AV_SAMPLE_FMT_S32:
            return WAVEPLAYER_SAMPLE_S32;
        case AV_SAMPLE_FMT_FLT:
            return WAVEPLAYER_SAMPLE_FLOAT;
        case AV_SAMPLE_FMT_DBL:
            return WAVEPLAYER_SAMPLE_DOUBLE;
        default:
            return 0;
    }
}

}  // namespace

struct WaveplayerStream {
    WaveplayerReader reader{};
    unsigned rate = 0;
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::size_t chunk = kReadSize;  // bytes per packet where there is no parser

    std::vector<unsigned char> input;  // read, not yet parsed
    std::size_t inputAt = 0;
    bool inputEnded = false;  // the reader has given its last byte
    bool flushed = false;     // the parser has given all it held
    bool drained = false;     // the decoder has been told that no packet follows
    bool lastSent = false;    // the packet sent last was the data's last one

    bool haveFrame = false;  // `frame` holds samples not yet given
    int frameAt = 0;
    bool ended = false;
    bool broken = false;

    // The packet sent last: its bytes, the frames its parser says it holds (0 when it does not
    // say), and the frames it has decoded to so far.
    std::size_t packetBytes = 0;
    std::uint64_t packetDuration = 0;
    std::uint64_t packetFrames = 0;
    // Packets decoded whole, for the frames a byte holds where nothing else tells.
    std::uint64_t goodBytes = 0;
    std::uint64_t goodFrames = 0;
    // Silence owed for rejected packets since the last frame decoded, given once a frame
    // decodes after them (or the data ends); and the silence being given now.
    std::uint64_t owed = 0;
    std::uint64_t silence = 0;
    // The bytes read from the data, and how many of them had been taken when the last frame
    // decoded: what follows it may hold more stream time than its packets' figures tell, where
    // the parser has passed over bytes it could not frame.
    std::uint64_t readBytes = 0;
    std::uint64_t takenAtFrame = 0;
    bool rejectedSinceSent = false;
    WaveplayerStreamReport damage{};

    int sample = 0;  // what the first frame decoded to, which every frame must keep
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int channels = 0;

    ~WaveplayerStream() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (parser != nullptr) av_parser_close(parser);
        avcodec_free_context(&context);
    }

    // Reads more of the data; false once there is none.
    bool Fill(std::size_t count) {
        if (inputEnded) return false;
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(inputAt));
        inputAt = 0;
        const std::size_t had = input.size();
        input.resize(had + count + AV_INPUT_BUFFER_PADDING_SIZE);
        const std::size_t got = reader.read(reader.user, input.data() + had, count);
        input.resize(had + std::min(got, count));
        readBytes += std::min(got, count);
        if (got < count) inputEnded = true;
        return got > 0;
    }

    // The next packet into `packet`; false once there is none.
    bool NextPacket() {
        if (parser == nullptr) {
            if (!Fill(chunk) && input.size() == inputAt) return false;
            const std::size_t size = input.size() - inputAt;
            if (av_new_packet(packet, static_cast<int>(size)) < 0) return false;
            std::memcpy(packet->data, input.data() + inputAt, size);
            inputAt = input.size();
            lastSent = inputEnded;
            Sending(size, 0);
            return true;
        }
        for (;;) {
            if (flushed) return false;
            if (inputAt == input.size() && !Fill(kReadSize)) {
                input.clear();
                inputAt = 0;
            }
            const bool atEnd = inputAt == input.size();
            std::uint8_t* data = nullptr;
            int size = 0;
            const int used = av_parser_parse2(parser, context, &data, &size,
                                              atEnd ? nullptr : input.data() + inputAt,
                                              atEnd ? 0 : static_cast<int>(input.size() - inputAt),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return false;
            inputAt += static_cast<std::size_t>(used);
            // At the end a parser gives what it holds a packet at a time, then nothing.
            if (atEnd && size == 0) flushed = true;
            if (size > 0) {
                if (av_new_packet(packet, size) < 0) return false;
                std::memcpy(packet->data, data, static_cast<std::size_t>(size));
                lastSent = atEnd;
                Sending(static_cast<std::size_t>(size),
                        parser->duration > 0 ? static_cast<std::uint64_t>(parser->duration) : 0);
                return true;
            }
        }
    }

    // A new packet goes to the decoder: the one before it has given all its frames.
    void Sending(std::size_t bytes, std::uint64_t duration) {
        rejectedSinceSent = false;
        goodBytes += packetBytes;
        goodFrames += packetFrames;
        packetBytes = bytes;
        packetDuration = duration;
        packetFrames = 0;
    }

    // The frames that the packet sent last holds: as its parser or the codec tells, or else
    // at the rate of the packets decoded before it, or of the format block's byte rate.
    std::uint64_t PacketLength() const {
        if (packetDuration > 0) return packetDuration;
        if (packetBytes <= static_cast<std::size_t>(INT32_MAX)) {
            const int fixed = av_get_audio_frame_duration(context, static_cast<int>(packetBytes));
            if (fixed > 0) return static_cast<std::uint64_t>(fixed);
        }
        if (goodBytes > 0 && goodFrames > 0) return Scaled(packetBytes, goodFrames, goodBytes);
        if (context->bit_rate > 0) {
            return Scaled(packetBytes, std::uint64_t{rate} * 8,
                          static_cast<std::uint64_t>(context->bit_rate));
        }
        return 0;
    }

    // `value` * `by` / `over`, which a file's figures may not fit in 64 bits; then as many
    // frames as there can be.
    static std::uint64_t Scaled(std::uint64_t value, std::uint64_t by, std::uint64_t over) {
        const long double scaled = static_cast<long double>(value) * by / over;
        return scaled < static_cast<long double>(UINT64_MAX / 2)
                   ? static_cast<std::uint64_t>(scaled)
                   : UINT64_MAX / 2;
    }

    // What of the frames of the packet sent last did not decode, once the decoder has rejected
    // it; its bytes tell nothing of the frames that a byte holds.
    std::uint64_t Rejected() {
        const std::uint64_t length = PacketLength();
        const std::uint64_t lost = length > packetFrames ? length - packetFrames : 0;
        packetBytes = 0;
        packetFrames = 0;
        return lost;
    }

    // A rejected packet's `lost` frames are owed as silence. False once nothing has decoded
    // for a second of the stream, where the stream breaks at the last frame decoded.
    bool Damaged(std::uint64_t lost) {
        ++damage.damaged_packets;
        owed = std::min(owed + lost, UINT64_MAX / 2);
        if (FailingFor() < rate) return true;
        return Break();
    }

    // The bytes taken from the data so far: read, and not waiting to be parsed.
    std::uint64_t Taken() const { return readBytes - (input.size() - inputAt); }

    // The stream time since the last frame decoded, in frames: what is owed, or what the bytes
    // taken since hold at the rate of the packets that decoded, whichever is more.
    std::uint64_t FailingFor() const {
        const std::uint64_t bytes = Taken() - takenAtFrame;
        const std::uint64_t held = goodBytes > 0 ? Scaled(bytes, goodFrames, goodBytes) : 0;
        return std::max(owed, held);
    }

    // Decodes until a frame is at hand; false once the stream has ended.
    bool NextFrame() {
        while (!ended) {
            const int received = avcodec_receive_frame(context, frame);
            if (received == 0) {
                if (sample == 0) {
                    sample = SampleOf(static_cast<AVSampleFormat>(frame->format));
                    format = static_cast<AVSampleFormat>(frame->format);
                    channels = frame->ch_layout.nb_channels;
                    if (sample == 0 || channels <= 0) return Break();
                }
                if (frame->format != format || frame->ch_layout.nb_channels != channels) {
                    // A damaged header may decode to another layout: that frame is damage.
                    const auto lost = static_cast<std::uint64_t>(std::max(frame->nb_samples, 0));
                    av_frame_unref(frame);
                    if (!Damaged(lost)) return false;
                    continue;
                }
                if (frame->nb_samples <= 0) continue;
                haveFrame = true;
                frameAt = 0;
                packetFrames += static_cast<std::uint64_t>(frame->nb_samples);
                takenAtFrame = Taken();
                damage.codec_frame =
                    std::max(damage.codec_frame, static_cast<std::uint64_t>(frame->nb_samples));
                Owe();
                return true;
            }
            if (received == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) {
                if (!Refused()) return false;
                continue;
            }
            if (NextPacket()) {
                const int sent = avcodec_send_packet(context, packet);
                av_packet_unref(packet);
                if (sent < 0 && sent != AVERROR(EAGAIN) && !Refused()) return false;
            } else if (!drained) {
                drained = true;
                avcodec_send_packet(context, nullptr);
            } else {
                ended = true;
            }
        }
        return false;
    }

    // The silence owed is given before the frame at hand, or before the end of the data.
    void Owe() {
        silence = owed;
        damage.frames_made_up += owed;
        owed = 0;
    }

    // A packet that the decoder refused: when it was the data's last, which the file may have
    // cut short, the decoder still gives the frames it holds, and then the stream ends;
    // otherwise it is damage, whose frames are made up with silence. True while there are
    // frames to come.
    bool Refused() {
        // A decoder that rejects again with no packet sent since is stuck, not damaged.
        const bool again = rejectedSinceSent;
        rejectedSinceSent = true;
        const std::uint64_t lost = Rejected();
        // A parser gives what it held at the end in more than one packet, and only the last
        // may be cut.
        if (lastSent && parser != nullptr && !drained && NextPacket()) {
            const bool goesOn = Damaged(lost);
            const int sent = goesOn ? avcodec_send_packet(context, packet) : 0;
            av_packet_unref(packet);
            if (!goesOn) return false;
            return sent >= 0 || sent == AVERROR(EAGAIN) || Refused();
        }
        if (!lastSent) return again ? Break() : Damaged(lost);
        if (drained) {
            ended = true;
            return false;
        }
        drained = true;
        avcodec_send_packet(context, nullptr);
        return true;
    }

    bool Break() {
        broken = true;
        ended = true;
        owed = 0;
        return false;
    }

    std::size_t Read(unsigned char* out, std::size_t frames) {
        const std::size_t bytes = static_cast<std::size_t>(av_get_bytes_per_sample(format));
        const std::size_t frameBytes = bytes * static_cast<std::size_t>(channels);
        std::size_t done = 0;
        while (done < frames) {
            if (silence > 0) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, silence));
                // Unsigned 8-bit samples stand still at their middle.
                std::memset(out + done * frameBytes,
                            av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_U8 ? 0x80 : 0,
                            take * frameBytes);
                silence -= take;
                done += take;
                continue;
            }
            if (!haveFrame && !NextFrame()) {
                if (broken || owed == 0) break;
                // Damage up to the end of the data: silence, unless it has lasted a second.
                if (FailingFor() >= rate) {
                    Break();
                    break;
                }
                Owe();
                continue;
            }
            const std::size_t take =
                std::min(frames - done, static_cast<std::size_t>(frame->nb_samples - frameAt));
            unsigned char* to = out + done * frameBytes;
            if (av_sample_fmt_is_planar(format)) {
                for (std::size_t i = 0; i < take; ++i) {
                    for (int c = 0; c < channels; ++c) {
                        std::memcpy(to + i * frameBytes + static_cast<std::size_t>(c) * bytes,
                                    frame->extended_data[c] +
                                        (static_cast<std::size_t>(frameAt) + i) * bytes,
                                    bytes);
                    }
                }
            } else {
                std::memcpy(
                    to, frame->extended_data[0] + static_cast<std::size_t>(frameAt) * frameBytes,
                    take * frameBytes);
            }
            frameAt += static_cast<int>(take);
            done += take;
            if (frameAt >= frame->nb_samples) {
                av_frame_unref(frame);
                haveFrame = false;
            }
        }
        return done;
    }
};

namespace {

int Decodes(const WaveplayerEncoding* encoding) {
    return encoding != nullptr && DecoderOf(*encoding) != nullptr ? 1 : 0;
}

// The speakers that an extensible block names, where they are one per channel; else the
// default layout of its channels, as libavformat's wave reader sets them up.
void SetLayout(AVChannelLayout& layout, const WaveplayerEncoding& encoding) {
    const int channels = static_cast<int>(encoding.channels);
    if (encoding.channel_mask != 0 && av_popcount(encoding.channel_mask) == channels &&
        av_channel_layout_from_mask(&layout, encoding.channel_mask) == 0) {
        return;
    }
    av_channel_layout_default(&layout, channels);
}

WaveplayerStream* Open(const WaveplayerEncoding* encoding, WaveplayerReader reader,
                       WaveplayerStreamInfo* info) {
    if (encoding == nullptr || info == nullptr || reader.read == nullptr ||
        (encoding->extra_size != 0 && encoding->extra == nullptr) ||
        encoding->extra_size > 0xFFFF) {
        return nullptr;
    }
    const AVCodec* codec = DecoderOf(*encoding);
    if (codec == nullptr) return nullptr;
    auto* stream = new (std::nothrow) WaveplayerStream;
    if (stream == nullptr) return nullptr;
    stream->reader = reader;
    AVCodecContext* context = stream->context = avcodec_alloc_context3(codec);
    stream->packet = av_packet_alloc();
    stream->frame = av_frame_alloc();
    if (context == nullptr || stream->packet == nullptr || stream->frame == nullptr) {
        delete stream;
        return nullptr;
    }
    const unsigned channels = encoding->channels;
    const unsigned blockAlign = encoding->block_align;
    context->codec_tag = encoding->tag;
    context->sample_rate = static_cast<int>(std::min<unsigned>(encoding->rate, INT32_MAX));
    context->bit_rate = static_cast<std::int64_t>(encoding->bytes_per_second) * 8;
    context->block_align = static_cast<int>(blockAlign);
    context->bits_per_coded_sample = static_cast<int>(encoding->bits_per_sample);
    if (encoding->valid_bits != 0)
        context->bits_per_raw_sample = static_cast<int>(encoding->valid_bits);
    context->thread_count = 1;
    SetLayout(context->ch_layout, *encoding);
    // The initial data: the extra bytes that the program found within cbSize and the block.
    if (encoding->extra_size > 0) {
        const std::size_t extra = encoding->extra_size;
        context->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) {
            delete stream;
            return nullptr;
        }
        std::memcpy(context->extradata, encoding->extra, extra);
        context->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        delete stream;
        return nullptr;
    }
    stream->rate = static_cast<unsigned>(std::max(context->sample_rate, 1));
    stream->parser = av_parser_init(codec->id);
    if (blockAlign > 1)
        stream->chunk = std::max<std::size_t>(blockAlign, kReadSize / blockAlign * blockAlign);

    // What the stream decodes to is known once its first frame is.
    stream->NextFrame();
    if (stream->sample == 0) {
        stream->sample = SampleOf(context->sample_fmt);
        stream->format = context->sample_fmt;
        stream->channels = context->ch_layout.nb_channels;
        if (stream->sample == 0 || stream->channels <= 0) {
            stream->sample = WAVEPLAYER_SAMPLE_S16;
            stream->format = AV_SAMPLE_FMT_S16;
            stream->channels = static_cast<int>(channels);
        }
    }
    info->channels = static_cast<unsigned>(stream->channels);
    info->rate = static_cast<unsigned>(context->sample_rate);
    info->sample = stream->sample;
    info->channel_mask = 0;
    info->announced = WAVEPLAYER_LENGTH_UNTOLD;
    const AVChannelLayout& layout =
        stream->haveFrame ? stream->frame->ch_layout : context->ch_layout;
    if (layout.order == AV_CHANNEL_ORDER_NATIVE &&
        (layout.u.mask & ~std::uint64_t{kWaveSpeakers}) == 0) {
        info->channel_mask = static_cast<std::uint32_t>(layout.u.mask);
    }
    return stream;
}

std::size_t Read(WaveplayerStream* stream, void* out, std::size_t frames) {
    if (stream == nullptr || out == nullptr) return 0;
    return stream->Read(static_cast<unsigned char*>(out), frames);
}

// The stream is read from the start only: the program opens it again to go back.
std::int64_t Seek(WaveplayerStream*, std::uint64_t) {
    return -1;
}

int Broken(const WaveplayerStream* stream) {
    return stream != nullptr && stream->broken ? 1 : 0;
}

void Report(const WaveplayerStream* stream, WaveplayerStreamReport* report) {
    if (stream != nullptr && report != nullptr) *report = stream->damage;
}

void Close(WaveplayerStream* stream) {
    delete stream;
}

const WaveplayerDecoder kDecoder = {
    WAVEPLAYER_DECODER_VERSION, Decodes, Open, Read, Seek, Broken, Report, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WaveplayerDecoder* waveplayer_decoder_v2() {
    // libavcodec's notes would go to the standard error stream, which only the program speaks on.
    av_log_set_level(AV_LOG_QUIET);
    return &kDecoder;
}
