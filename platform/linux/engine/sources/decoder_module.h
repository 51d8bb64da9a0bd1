/* The interface between the program and its decoder modules: shared objects that each decode
 * through one library (libsndfile, libmpg123, libavcodec) and are loaded only when a file
 * needs them, so that a run maps no decoder library its file does not use. Plain C, so that a
 * module and the program share no more than this header: the program looks up
 * WAVEPLAYER_DECODER_ENTRY and takes the table it returns only when its version is the one
 * below. A change to the table is a new version. */
#ifndef WAVEPLAYER_DECODER_MODULE_H
#define WAVEPLAYER_DECODER_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WAVEPLAYER_DECODER_VERSION 2
#define WAVEPLAYER_DECODER_ENTRY "waveplayer_decoder_v2"

/* The sample types a module yields, interleaved. */
enum WaveplayerSample {
    WAVEPLAYER_SAMPLE_U8 = 1,
    WAVEPLAYER_SAMPLE_S16 = 2,
    WAVEPLAYER_SAMPLE_S32 = 3,
    WAVEPLAYER_SAMPLE_FLOAT = 4,
    WAVEPLAYER_SAMPLE_DOUBLE = 5
};

/* The bytes a stream is decoded from. `read` gives up to `count` bytes from the position and
 * moves past them, fewer only at the end; `seek` moves to `offset` from the start, the
 * position or the end (SEEK_SET, SEEK_CUR, SEEK_END) and gives the new position, or -1;
 * `length` is the number of bytes there are. */
struct WaveplayerReader {
    void* user;
    size_t (*read)(void* user, void* out, size_t count);
    int64_t (*seek)(void* user, int64_t offset, int whence);
    uint64_t (*length)(void* user);
};

/* What a stream decodes to. `channel_mask` names the speakers as WAVE_FORMAT_EXTENSIBLE
 * does, 0 when the decoder does not say; `announced` is the frames that the stream says it
 * holds, WAVEPLAYER_LENGTH_UNTOLD when it does not tell. */
#define WAVEPLAYER_LENGTH_UNTOLD UINT64_MAX

struct WaveplayerStreamInfo {
    unsigned channels;
    unsigned rate;
    uint32_t channel_mask;
    int sample; /* enum WaveplayerSample */
    uint64_t announced;
};

/* An encoding as the program resolved it from the format block, so that no module reads a
 * block itself: the tag (an extensible block's is its sub-format's), the fields of the base
 * block as the file gives them, the speakers that an extensible block names (0 for a plain
 * block) and the bytes that the codec takes as its own initial data, which lie after cbSize,
 * or after the extensible fields, and within both cbSize and the block. `codec` is the name
 * that libavcodec gives the codec of the tag, for the modules that decode through it; null
 * where the tag has none. The pointers are valid during the call they are passed to. */
struct WaveplayerEncoding {
    uint16_t tag;
    const unsigned char* sub_format; /* an extensible block's 16-byte GUID, null otherwise */
    const char* codec;
    unsigned channels;
    unsigned rate;
    uint32_t bytes_per_second;
    unsigned block_align;
    unsigned bits_per_sample; /* the block's own field: an extensible block's container */
    unsigned valid_bits;      /* an extensible block's valid bits, 0 otherwise */
    uint32_t channel_mask;
    const unsigned char* extra;
    size_t extra_size;
};

/* What a stream has made up for so far: the packets that its decoder rejected, and the frames
 * of silence that took their place, so that what followed stayed in time; and the most frames
 * that one codec frame decoded to, 0 when the module does not tell. */
struct WaveplayerStreamReport {
    uint64_t damaged_packets;
    uint64_t frames_made_up;
    uint64_t codec_frame;
};

struct WaveplayerStream;

struct WaveplayerDecoder {
    unsigned version; /* WAVEPLAYER_DECODER_VERSION */
    /* 1 when the module has a decoder for the encoding. */
    int (*decodes)(const struct WaveplayerEncoding* encoding);
    /* A stream of the encoding, reading the data through `reader`, which stays valid until
     * the stream is closed; null when the decoder does not take it. */
    struct WaveplayerStream* (*open)(const struct WaveplayerEncoding* encoding,
                                     struct WaveplayerReader reader,
                                     struct WaveplayerStreamInfo* info);
    /* Up to `frames` frames into `out`; 0 once they have run out. */
    size_t (*read)(struct WaveplayerStream* stream, void* out, size_t frames);
    /* The frame reached, or -1 when the stream cannot seek there (or at all). */
    int64_t (*seek)(struct WaveplayerStream* stream, uint64_t frame);
    /* 1 when the stream ended because its bytes could not be decoded past a point (a frame
     * cut short by the end of the data is its end, and no break). */
    int (*broken)(const struct WaveplayerStream* stream);
    /* Fills `report` with what the stream has made up for up to the frame reached; null when
     * the module makes nothing up. */
    void (*report)(const struct WaveplayerStream* stream, struct WaveplayerStreamReport* report);
    void (*close)(struct WaveplayerStream* stream);
};

typedef const struct WaveplayerDecoder* (*WaveplayerDecoderEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
