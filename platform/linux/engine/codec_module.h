/* The interface between the program and its codecs module, a shared object that decodes
 * through libavcodec and is loaded only when a file needs it. Plain C, so that the module and
 * the program need share no more than this header: the program looks up
 * WAVEPLAYER_CODECS_ENTRY and takes the table it returns only when its version is the one
 * below. A change to the table is a new version. */
#ifndef WAVEPLAYER_CODEC_MODULE_H
#define WAVEPLAYER_CODEC_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WAVEPLAYER_CODECS_VERSION 1
#define WAVEPLAYER_CODECS_ENTRY "waveplayer_codecs_v1"
#define WAVEPLAYER_CODECS_FILE "codecs.so"

/* The sample types the module yields, interleaved. */
enum WaveplayerCodecsSample {
    WAVEPLAYER_CODECS_U8 = 1,
    WAVEPLAYER_CODECS_S16 = 2,
    WAVEPLAYER_CODECS_S32 = 3,
    WAVEPLAYER_CODECS_FLOAT = 4,
    WAVEPLAYER_CODECS_DOUBLE = 5
};

/* The data bytes of a file, read in turn from the start: up to `count` bytes into `out`, fewer
 * only at their end. */
struct WaveplayerCodecsReader {
    void* user;
    size_t (*read)(void* user, void* out, size_t count);
};

/* What a stream decodes to. `channel_mask` names the speakers as WAVE_FORMAT_EXTENSIBLE
 * does, 0 when the decoder does not say. */
struct WaveplayerCodecsStreamInfo {
    unsigned channels;
    unsigned rate;
    uint32_t channel_mask;
    int sample; /* enum WaveplayerCodecsSample */
};

struct WaveplayerCodecsStream;

struct WaveplayerCodecs {
    unsigned version; /* WAVEPLAYER_CODECS_VERSION */
    /* 1 when the module has a decoder for the format tag. */
    int (*decodes)(uint16_t tag);
    /* A stream of the format block's `block_size` bytes (its extra bytes within cbSize and the
     * block give the decoder its initial data), reading its data through `reader`, which
     * stays valid until the stream is closed; null when the decoder does not take it. */
    struct WaveplayerCodecsStream* (*open)(const unsigned char* block, size_t block_size,
                                           struct WaveplayerCodecsReader reader,
                                           struct WaveplayerCodecsStreamInfo* info);
    /* Up to `frames` frames into `out`; 0 once they have run out. */
    size_t (*read)(struct WaveplayerCodecsStream* stream, void* out, size_t frames);
    /* 1 when the stream ended because its bytes could not be decoded past a point (a frame
     * cut short by the end of the data is its end, and no break). */
    int (*broken)(const struct WaveplayerCodecsStream* stream);
    void (*close)(struct WaveplayerCodecsStream* stream);
};

typedef const struct WaveplayerCodecs* (*WaveplayerCodecsEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
