#include "data_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::uint64_t DataView::ReadAt(std::uint64_t at, void* destination, std::uint64_t count) const {
    auto* out = static_cast<unsigned char*>(destination);
    if (at >= dataSize || count == 0) return 0;
    const std::uint64_t take = std::min(count, dataSize - at);
    const std::uint64_t fromFile = at < heldSize ? std::min(take, heldSize - at) : 0;
    const std::uint64_t got =
        file->ReadAt(dataOffset + at, out, static_cast<std::size_t>(fromFile));
    // A read error, or a file that has shrunk, ends the view where it happened.
    if (got < fromFile) {
        cutAt = std::min(cutAt.value_or(at + got), at + got);
        return got;
    }
    std::memset(out + got, 0, static_cast<std::size_t>(take - fromFile));
    return take;
}

std::uint64_t DataView::Read(void* destination, std::uint64_t count) {
    const std::uint64_t done = ReadAt(position, destination, count);
    position += done;
    return done;
}

std::optional<std::uint64_t> DataView::Seek(std::int64_t offset, int whence) {
    std::uint64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = position;
            break;
        case SEEK_END:
            base = Length();
            break;
        default:
            return std::nullopt;
    }
    // A view is at most a 4 GiB chunk and a block's padding, far inside the signed 64-bit
    // range.
    const std::int64_t target = static_cast<std::int64_t>(base) + offset;
    if (target < 0) return std::nullopt;
    position = static_cast<std::uint64_t>(target);
    return position;
}
