#include "image/d88_image.h"

#include <algorithm>
#include <cstring>

std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

SectorHeader SectorHeader::decode(const std::uint8_t* bytes) {
    SectorHeader header;
    header.id.c = bytes[kIdOffset + 0];
    header.id.h = bytes[kIdOffset + 1];
    header.id.r = bytes[kIdOffset + 2];
    header.id.n = bytes[kIdOffset + 3];
    header.recordCount = readLe16(bytes + kRecordCountOffset);
    header.dataSize = readLe16(bytes + kDataSizeOffset);
    return header;
}

bool D88Image::open(const char* path) {
    if (path == nullptr) {
        file_.close();
        clearSelection();
        diskCount_ = 0;
        return true;
    }
    if (!file_.open(path)) return false;
    clearSelection();
    scanDisks();
    return true;
}

// Disk 0 begins at offset 0 and each further disk where the previous one
// began plus its size field. The chain ends at the first header that cannot
// be read whole, or after 64 disks.
void D88Image::scanDisks() {
    diskCount_ = 0;
    std::uint64_t position = 0;
    while (diskCount_ < kMaxDisks) {
        std::uint8_t header[kDiskHeaderSize];
        file_.seek(position);
        if (file_.read(header, sizeof header) != sizeof header) break;
        diskOffsets_[diskCount_++] = position;
        position += readLe32(header + kDiskSizeOffset);
    }
}

void D88Image::clearSelection() {
    diskBase_ = -1;
    currentDisk_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
    std::memset(diskName_, 0, sizeof diskName_);
}

bool D88Image::selectDisk(int index) {
    if (!file_.isOpen()) return false;
    clearSelection();
    if (index < 0 || index >= diskCount_) return false;

    std::uint8_t header[kDiskHeaderSize];
    file_.seek(diskOffsets_[index]);
    if (file_.read(header, sizeof header) != sizeof header) return false;

    diskBase_ = static_cast<std::int64_t>(diskOffsets_[index]);
    for (int t = 0; t < kTrackCount; ++t) {
        trackOffsets_[t] = readLe32(header + kTrackTableOffset + 4 * t);
    }
    mediaType_ = header[kMediaTypeOffset];
    diskSize_ = readLe32(header + kDiskSizeOffset);
    for (int i = 0; i < kNameLength && header[kNameOffset + i] != 0; ++i) {
        diskName_[i] = static_cast<char>(header[kNameOffset + i]);
    }
    currentDisk_ = index;
    return true;
}

void D88Image::setSectorRange(int first, int last) {
    firstSector_ = first;
    lastSector_ = last;
}

bool D88Image::findTrack(int track, std::uint64_t* position) const {
    if (!file_.isOpen() || diskBase_ < 0) return false;
    if (track < 0 || track >= kTrackCount) return false;
    const std::uint32_t offset = trackOffsets_[track];
    if (offset == 0 || offset > diskSize_) return false;  // 0 marks an absent track
    *position = static_cast<std::uint64_t>(diskBase_) + offset;
    return true;
}

// Walks the track's records from its start. The walk ends at the matching
// sector, at a record count of 0, after the record whose position equals its
// own count minus one, or where a header can no longer be read whole; every
// record moves the position forward, so the walk always ends.
int D88Image::readSector(int track, int c, int h, int r, int n, std::uint8_t* dst, int max) {
    std::uint64_t position;
    if (!findTrack(track, &position)) return 0;
    file_.seek(position);
    for (std::uint64_t i = 0;; ++i) {
        std::uint8_t raw[SectorHeader::kSize];
        if (file_.read(raw, sizeof raw) != sizeof raw) return 0;
        const SectorHeader header = SectorHeader::decode(raw);
        if (header.recordCount == 0) return 0;
        const SectorId& id = header.id;
        if (id.c == c && id.h == h && id.r == r && id.n == n) {
            const int wanted = std::max(0, std::min<int>(header.dataSize, max));
            return static_cast<int>(file_.read(dst, static_cast<std::size_t>(wanted)));
        }
        file_.skip(header.dataSize);
        if (i == header.recordCount - 1u) return 0;
    }
}

int D88Image::readSectors(int track, int c, int h, int r, int n, std::uint8_t* dst, int total) {
    // No stored size code lies outside 0..255, and any nominal length beyond
    // 2^31 behaves like one larger than every request, so the shift is capped.
    const std::int64_t sectorLength = std::int64_t{128} << std::clamp(n, 0, 24);
    int done = 0;
    while (done < total) {
        const int step = static_cast<int>(std::min<std::int64_t>(sectorLength, total - done));
        if (readSector(track, c, h, r, n, dst + done, step) < step) return done;
        done += step;
        // A successful step matched real ID bytes, so none of these can overflow.
        if (r == lastSector_) {
            ++track;
            if (h == 0) {
                h = 1;
            } else {
                h = 0;
                ++c;
            }
            r = firstSector_;
        } else {
            ++r;
        }
    }
    return done;
}

int D88Image::listSectorIds(int track, std::uint8_t* buf, int len) {
    std::uint64_t position;
    if (!findTrack(track, &position)) return 0;
    file_.seek(position);
    int written = 0;
    for (std::uint64_t i = 0; len - written >= 4; ++i) {
        std::uint8_t raw[SectorHeader::kSize];
        if (file_.read(raw, sizeof raw) != sizeof raw) break;
        const SectorHeader header = SectorHeader::decode(raw);
        buf[written++] = header.id.c;
        buf[written++] = header.id.h;
        buf[written++] = header.id.r;
        buf[written++] = header.id.n;
        file_.skip(header.dataSize);
        if (i == header.recordCount - 1u) break;
    }
    return written;
}
