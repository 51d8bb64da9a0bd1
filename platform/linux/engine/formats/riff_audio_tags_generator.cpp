// Writes the wave tags of the libavformat it is built with, as C++ rows for the encoding
// registry: each tag that libavformat's wave reader maps to an audio codec, the codec's name,
// and the long name of its decoder. It runs when the program is built, so that the registry
// follows the FFmpeg it is built against while the program itself never links libavformat.
//
//   riff_audio_tags_generator OUTPUT
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <set>
#include <string>

namespace {

// libavformat exports its wave table but not the type of its rows, which in every release is a
// codec id followed by a tag, the table ending at AV_CODEC_ID_NONE. The layout is checked
// against libavformat's own lookup before anything is written.
struct TagRow {
    AVCodecID id;
    unsigned tag;
};

// A C++ string literal of `text`.
std::string Quoted(const char* text) {
    std::string quoted = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') quoted += '\\';
        quoted += *c;
    }
    return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const AVCodecTag* table = avformat_get_riff_audio_tags();
    const AVCodecTag* const tables[] = {table, nullptr};
    const auto* rows = reinterpret_cast<const TagRow*>(table);
    std::string text;
    std::set<unsigned> seen;
    std::size_t count = 0;
    for (const TagRow* row = rows; row->id != AV_CODEC_ID_NONE; ++row) {
        // The first row of a tag is the one that the reader takes; the extensible tag names
        // its encoding by its sub-format, which the registry reads itself.
        if (row->tag > 0xFFFF || row->tag == 0xFFFE || !seen.insert(row->tag).second) continue;
        if (av_codec_get_id(tables, row->tag) != row->id) {
            std::fprintf(stderr, "%s: libavformat's wave table is not laid out as expected\n",
                         argv[0]);
            return 1;
        }
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(row->id);
        if (descriptor == nullptr || descriptor->type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodec* decoder = avcodec_find_decoder(row->id);
        const char* longName = decoder != nullptr && decoder->long_name != nullptr
                                   ? decoder->long_name
                                   : descriptor->long_name;
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04X", row->tag);
        text += std::string("    {") + tag + ", " + Quoted(descriptor->name) + ", " +
                Quoted(longName != nullptr ? longName : descriptor->name) + "},\n";
        ++count;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Written by riff_audio_tags_generator from libavformat %s's wave table.\n"
                 "#pragma once\n\n#include <array>\n\n#include \"riff_audio_tag.h\"\n\n"
                 "inline constexpr std::array<RiffAudioTag, %zu> kRiffAudioTags = {{\n%s}};\n",
                 LIBAVFORMAT_IDENT, count, text.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
