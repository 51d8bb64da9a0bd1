/* The floor that scripts/bench holds waveplayer against: plays a canonical 44-byte-header PCM
 * wave file (16-bit) on ALSA's "default" with the same 2 s buffer in two periods, and drains,
 * while a second thread looks at how far the play has come twice a second until it is over,
 * as the player's own wait does. The look reads a counter and asks ALSA nothing, the least
 * that such a look can cost. */
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static atomic_ulong framesWritten;
static atomic_bool over;
static volatile unsigned long framesSeen;

static void* Look(void* unused) {
    (void)unused;
    const struct timespec half = {0, 500000000};
    while (!atomic_load(&over)) {
        nanosleep(&half, NULL);
        framesSeen = atomic_load(&framesWritten);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* file = fopen(argv[1], "rb");
    if (!file) return 1;
    unsigned char header[44];
    if (fread(header, 1, sizeof header, file) != sizeof header) return 1;
    const unsigned channels = header[22] | header[23] << 8;
    const unsigned rate = header[24] | header[25] << 8 | header[26] << 16 | (unsigned)header[27] << 24;
    pthread_t looker;
    if (pthread_create(&looker, NULL, Look, NULL) != 0) return 1;
    snd_pcm_t* pcm;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return 1;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                           rate, 1, 2000000) < 0)
        return 1;
    const size_t frameBytes = 2 * channels;
    static char block[65536];
    size_t pending = 0, offset = 0;
    for (;;) {
        if (pending == 0) {
            pending = fread(block, frameBytes, sizeof block / frameBytes, file);
            offset = 0;
            if (pending == 0) break;
        }
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, block + offset * frameBytes, pending);
        if (written == -EAGAIN) {
            snd_pcm_wait(pcm, 500);
        } else if (written < 0) {
            if (snd_pcm_recover(pcm, (int)written, 1) < 0) return 1;
        } else {
            pending -= (size_t)written;
            offset += (size_t)written;
            atomic_fetch_add(&framesWritten, (unsigned long)written);
        }
    }
    snd_pcm_nonblock(pcm, 0);
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    atomic_store(&over, true);
    pthread_join(looker, NULL);
    return 0;
}
