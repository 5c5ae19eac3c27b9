// A disk image described sparsely, so that a fuzz input of a few kilobytes
// stands for a FAT32 volume of 32 MiB or a disk of a terabyte: the image's
// size, then chunks of bytes at their offsets, zeros everywhere else.
//
//   "OVXS"  u64 size  { u64 offset  u16 count  count bytes }...
//
// (numbers little-endian). Any bytes after the header read as some image:
// a record cut short ends the list, chunks are taken in offset order, a
// chunk's bytes under an earlier one's or past the size are dropped, and the
// size is at most 2 TiB (what an MBR can address). Shared by the image fuzz
// target, its seed maker and the test of both.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sparse {

constexpr char Magic[4] = {'O', 'V', 'X', 'S'};
constexpr uint64_t MaxSize = uint64_t{1} << 41;
constexpr size_t HeaderSize = 12;
constexpr size_t RecordHead = 10;
constexpr size_t MaxChunk = 0xFFFF;

struct Chunk {
    uint64_t Offset;
    std::vector<uint8_t> Bytes;
};

struct Image {
    uint64_t Size = 0;
    std::vector<Chunk> Chunks;  // in offset order, none over another, all within Size
};

inline uint64_t Get(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) {
        v = (v << 8) | p[i];
    }
    return v;
}

inline void Put(std::vector<uint8_t>* out, uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Puts the chunks in offset order and drops what lies under an earlier
// chunk or past the size.
inline void Tidy(Image* image) {
    image->Size = std::min(image->Size, MaxSize);
    std::stable_sort(image->Chunks.begin(), image->Chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.Offset < b.Offset; });
    std::vector<Chunk> kept;
    uint64_t end = 0;
    for (Chunk& c : image->Chunks) {
        uint64_t from = std::max(c.Offset, end);
        uint64_t to = std::min(c.Offset + c.Bytes.size(), image->Size);
        if (from >= to) {
            continue;
        }
        Chunk k{from, std::vector<uint8_t>(c.Bytes.begin() + static_cast<long>(from - c.Offset),
                                           c.Bytes.begin() + static_cast<long>(to - c.Offset))};
        end = to;
        kept.push_back(std::move(k));
    }
    image->Chunks = std::move(kept);
}

// Reads a description; false when the bytes do not begin with the magic.
inline bool Parse(const uint8_t* data, size_t size, Image* image) {
    if (size < HeaderSize || std::memcmp(data, Magic, sizeof Magic) != 0) {
        return false;
    }
    image->Size = Get(data + 4, 8);
    image->Chunks.clear();
    for (size_t at = HeaderSize; at + RecordHead <= size;) {
        const uint64_t offset = Get(data + at, 8);
        const size_t count = static_cast<size_t>(Get(data + at + 8, 2));
        at += RecordHead;
        if (count > size - at) {
            break;
        }
        image->Chunks.push_back({offset, std::vector<uint8_t>(data + at, data + at + count)});
        at += count;
    }
    Tidy(image);
    return true;
}

// The description of an image (tidied first), chunks longer than a record
// holds split.
inline std::vector<uint8_t> Describe(Image image) {
    Tidy(&image);
    std::vector<uint8_t> out(Magic, Magic + sizeof Magic);
    Put(&out, image.Size, 8);
    for (const Chunk& c : image.Chunks) {
        for (size_t done = 0; done < c.Bytes.size(); done += MaxChunk) {
            const size_t n = std::min(MaxChunk, c.Bytes.size() - done);
            Put(&out, c.Offset + done, 8);
            Put(&out, n, 2);
            out.insert(out.end(), c.Bytes.begin() + static_cast<long>(done),
                       c.Bytes.begin() + static_cast<long>(done + n));
        }
    }
    return out;
}

// The image's bytes at [offset, offset + count), which must lie within it.
inline void Read(const Image& image, uint64_t offset, uint8_t* dest, uint32_t count) {
    std::memset(dest, 0, count);
    const uint64_t end = offset + count;
    auto c = std::upper_bound(image.Chunks.begin(), image.Chunks.end(), offset,
                              [](uint64_t at, const Chunk& k) { return at < k.Offset; });
    if (c != image.Chunks.begin()) {
        --c;
    }
    for (; c != image.Chunks.end() && c->Offset < end; ++c) {
        const uint64_t from = std::max(offset, c->Offset);
        const uint64_t to = std::min(end, c->Offset + c->Bytes.size());
        if (from < to) {
            std::memcpy(dest + (from - offset), c->Bytes.data() + (from - c->Offset), to - from);
        }
    }
}

// The chunks that hold anything but zeros of a whole image in memory, cut
// at sector bounds: how the seed maker describes the images it builds.
inline Image OfBytes(const std::vector<uint8_t>& bytes, uint64_t size, uint64_t at = 0) {
    Image image;
    image.Size = size;
    constexpr size_t Sector = 512;
    for (size_t s = 0; s < bytes.size(); s += Sector) {
        const size_t n = std::min(Sector, bytes.size() - s);
        bool zero =
            std::all_of(bytes.begin() + static_cast<long>(s),
                        bytes.begin() + static_cast<long>(s + n), [](uint8_t b) { return b == 0; });
        if (zero) {
            continue;
        }
        if (!image.Chunks.empty() &&
            image.Chunks.back().Offset + image.Chunks.back().Bytes.size() == at + s) {
            image.Chunks.back().Bytes.insert(image.Chunks.back().Bytes.end(),
                                             bytes.begin() + static_cast<long>(s),
                                             bytes.begin() + static_cast<long>(s + n));
        } else {
            image.Chunks.push_back(
                {at + s, std::vector<uint8_t>(bytes.begin() + static_cast<long>(s),
                                              bytes.begin() + static_cast<long>(s + n))});
        }
    }
    return image;
}

}  // namespace sparse
