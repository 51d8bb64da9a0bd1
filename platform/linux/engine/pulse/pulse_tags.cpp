/*
 * Builds and parses the tagged values of a command. The writer appends to one growing buffer, so
 * the order of calls is the order on the wire, and each call returns the writer for chaining. The
 * reader moves a cursor towards a fixed end: Take checks the tag and the room for a fixed-size
 * value, then Raw consumes it. A failed read leaves the cursor in place, so a caller can try
 * another kind.
 */
#include "pulse_tags.h"

#include <cstring>

using pulse_wire::Tag;

// Highest byte first, with no tag: 0x00010000 goes out as 00 01 00 00.
void TagWriter::Raw32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

TagWriter& TagWriter::U32(std::uint32_t value) {
    Tag(Tag::U32);
    Raw32(value);
    return *this;
}

TagWriter& TagWriter::U8(std::uint8_t value) {
    Tag(Tag::U8);
    bytes_.push_back(value);
    return *this;
}

TagWriter& TagWriter::Bool(bool value) {
    Tag(value ? Tag::True : Tag::False);
    return *this;
}

TagWriter& TagWriter::String(const std::string& value) {
    if (value.empty()) {
        Tag(Tag::NullString);
        return *this;
    }
    Tag(Tag::String);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    bytes_.push_back(0);
    return *this;
}

TagWriter& TagWriter::Arbitrary(const void* bytes, std::size_t count) {
    Tag(Tag::Arbitrary);
    // The length is part of this value and has no tag of its own.
    Raw32(static_cast<std::uint32_t>(count));
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), first, first + count);
    return *this;
}

TagWriter& TagWriter::SampleSpec(pulse_wire::SampleFormat format, std::uint8_t channels,
                                 std::uint32_t rate) {
    Tag(Tag::SampleSpec);
    bytes_.push_back(static_cast<std::uint8_t>(format));
    bytes_.push_back(channels);
    Raw32(rate);
    return *this;
}

TagWriter& TagWriter::ChannelMap(const std::vector<pulse_wire::Position>& positions) {
    Tag(Tag::ChannelMap);
    bytes_.push_back(static_cast<std::uint8_t>(positions.size()));
    for (pulse_wire::Position position : positions)
        bytes_.push_back(static_cast<std::uint8_t>(position));
    return *this;
}

TagWriter& TagWriter::Volume(std::uint8_t channels, std::uint32_t volume) {
    Tag(Tag::CVolume);
    bytes_.push_back(channels);
    // Every channel gets the same volume, so two channels take 10 bytes: tag, count and two 32-bit
    // values.
    for (unsigned channel = 0; channel < channels; ++channel)
        Raw32(volume);
    return *this;
}

TagWriter& TagWriter::Timeval(std::uint32_t seconds, std::uint32_t microseconds) {
    Tag(Tag::Timeval);
    Raw32(seconds);
    Raw32(microseconds);
    return *this;
}

TagWriter& TagWriter::Proplist(const std::vector<std::pair<std::string, std::string>>& properties) {
    Tag(Tag::Proplist);
    for (const auto& [key, value] : properties) {
        // A key must not be empty, or it would be written as the null string that ends the list.
        String(key);
        // A text property's value holds its terminating zero.
        U32(static_cast<std::uint32_t>(value.size() + 1));
        // The length goes out twice, once as a tagged U32 and once inside the arbitrary value:
        // "abc" gives 4 both times.
        Arbitrary(value.c_str(), value.size() + 1);
    }
    Tag(Tag::NullString);
    return *this;
}

// Passes only the tag; `bytes` is the room that must follow it, which the caller then consumes. A
// U32 needs 5 bytes left. The length test comes first, so nothing is read at the end of the input.
bool TagReader::Take(Tag tag, std::size_t bytes) {
    const auto left = static_cast<std::size_t>(end_ - at_);
    if (left < 1 + bytes || *at_ != static_cast<std::uint8_t>(tag)) return false;
    ++at_;
    return true;
}

// Makes no bounds check of its own, so Take must have succeeded for the same count.
std::uint64_t TagReader::Raw(std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = value << 8 | *at_++;
    return value;
}

std::optional<std::uint32_t> TagReader::U32() {
    if (!Take(Tag::U32, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(Raw(4));
}

std::optional<std::uint64_t> TagReader::U64() {
    if (!Take(Tag::U64, 8)) return std::nullopt;
    return Raw(8);
}

std::optional<std::int64_t> TagReader::S64() {
    if (!Take(Tag::S64, 8)) return std::nullopt;
    return static_cast<std::int64_t>(Raw(8));
}

std::optional<std::uint64_t> TagReader::Usec() {
    if (!Take(Tag::Usec, 8)) return std::nullopt;
    return Raw(8);
}

std::optional<bool> TagReader::Bool() {
    // The tag itself is the value, so no bytes follow it.
    if (Take(Tag::True, 0)) return true;
    if (Take(Tag::False, 0)) return false;
    return std::nullopt;
}

std::optional<std::string> TagReader::String() {
    if (Take(Tag::NullString, 0)) return std::string();
    if (at_ == end_ || *at_ != static_cast<std::uint8_t>(Tag::String)) return std::nullopt;
    const auto* text = at_ + 1;
    // The text's length is not known ahead, so the zero is sought only up to the end. The cursor
    // moves once it is found, which leaves an unterminated string unread.
    const void* zero = std::memchr(text, 0, static_cast<std::size_t>(end_ - text));
    if (zero == nullptr) return std::nullopt;
    const auto* last = static_cast<const std::uint8_t*>(zero);
    std::string value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(last - text));
    at_ = last + 1;
    return value;
}

bool TagReader::Timeval() {
    if (!Take(Tag::Timeval, 8)) return false;
    at_ += 8;
    return true;
}
