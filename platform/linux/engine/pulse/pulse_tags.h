// The typed values that PulseAudio's commands are made of: each a tag byte, then the value in
// network order. The writer builds a command; the reader takes one from the server apart and
// never reads past its end, whatever the server sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pulse_wire.h"

class TagWriter {
  public:
    TagWriter& U32(std::uint32_t value);
    TagWriter& U8(std::uint8_t value);
    TagWriter& Bool(bool value);
    // A null string when `value` is empty.
    TagWriter& String(const std::string& value);
    TagWriter& Arbitrary(const void* bytes, std::size_t count);
    TagWriter& SampleSpec(pulse_wire::SampleFormat format, std::uint8_t channels,
                          std::uint32_t rate);
    TagWriter& ChannelMap(const std::vector<pulse_wire::Position>& positions);
    TagWriter& Volume(std::uint8_t channels, std::uint32_t volume);
    TagWriter& Timeval(std::uint32_t seconds, std::uint32_t microseconds);
    // Each property a text.
    TagWriter& Proplist(const std::vector<std::pair<std::string, std::string>>& properties);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    void Tag(pulse_wire::Tag tag) { bytes_.push_back(static_cast<std::uint8_t>(tag)); }
    void Raw32(std::uint32_t value);

    std::vector<std::uint8_t> bytes_;
};

class TagReader {
  public:
    TagReader(const std::uint8_t* bytes, std::size_t count) : at_(bytes), end_(bytes + count) {}

    // Each is nothing when the next value is not of its kind or does not fit; the reader
    // then stays where it was.
    std::optional<std::uint32_t> U32();
    std::optional<std::uint64_t> U64();
    std::optional<std::int64_t> S64();
    std::optional<std::uint64_t> Usec();
    std::optional<bool> Bool();
    // A null string reads as empty.
    std::optional<std::string> String();
    // Skips a timeval.
    bool Timeval();

  private:
    bool Take(pulse_wire::Tag tag, std::size_t bytes);
    std::uint64_t Raw(std::size_t bytes);

    const std::uint8_t* at_;
    const std::uint8_t* end_;
};
