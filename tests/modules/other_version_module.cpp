// Decoder modules of version 1, as an older package installs them: the table of that version,
// which takes the format block itself. Built once under the entry of version 1, as such a
// module names it, and once under the entry of version 2 (OTHER_VERSION_UNDER_NEW_ENTRY), so
// that only the table's own version tells it apart; and once needing a library that the
// loader cannot find (NEEDS_MISSING_DEPENDENCY).
#include <stddef.h>
#include <stdint.h>

namespace {

struct Reader {
    void* user;
    size_t (*read)(void*, void*, size_t);
    int64_t (*seek)(void*, int64_t, int);
    uint64_t (*length)(void*);
};

struct Info {
    unsigned channels;
    unsigned rate;
    uint32_t channel_mask;
    int sample;
    uint64_t announced;
};

struct Stream;

struct TableOfVersionOne {
    unsigned version;
    int (*decodes)(uint16_t tag);
    Stream* (*open)(const unsigned char* block, size_t block_size, Reader reader, Info* info);
    size_t (*read)(Stream* stream, void* out, size_t frames);
    int64_t (*seek)(Stream* stream, uint64_t frame);
    int (*broken)(const Stream* stream);
    void (*close)(Stream* stream);
};

int Decodes(uint16_t) {
    return 1;
}

// A block as version 1 hands it over: its bytes are read as far as it says it holds.
Stream* Open(const unsigned char* block, size_t blockSize, Reader, Info* info) {
    unsigned sum = 0;
    for (size_t i = 0; i < blockSize; ++i)
        sum += block[i];
    info->channels = sum;
    return nullptr;
}

size_t Read(Stream*, void*, size_t) {
    return 0;
}

int64_t Seek(Stream*, uint64_t) {
    return -1;
}

int Broken(const Stream*) {
    return 0;
}

void Close(Stream*) {}

const TableOfVersionOne kTable = {1, Decodes, Open, Read, Seek, Broken, Close};

}  // namespace

#ifdef NEEDS_MISSING_DEPENDENCY
extern "C" int waveplayer_test_dependency();
// The loader must find the dependency before the module can be used at all.
extern "C" __attribute__((visibility("default"))) int waveplayer_test_uses_dependency() {
    return waveplayer_test_dependency();
}
#endif

#ifdef OTHER_VERSION_UNDER_NEW_ENTRY
extern "C" __attribute__((visibility("default"))) const TableOfVersionOne* waveplayer_decoder_v2() {
    return &kTable;
}
#else
extern "C" __attribute__((visibility("default"))) const TableOfVersionOne* waveplayer_decoder_v1() {
    return &kTable;
}
#endif
