#include "image/d88_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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
    header.status = bytes[kStatusOffset];
    header.dataSize = readLe16(bytes + kDataSizeOffset);
    return header;
}

bool D88Image::open(const char* path) {
    forgetIndexes();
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

void D88Image::openMemory(const std::uint8_t* data, std::size_t size) {
    forgetIndexes();
    file_.openMemory(data, size);
    clearSelection();
    scanDisks();
}

std::size_t D88Image::readBytes(std::uint64_t position, std::uint8_t* dst, std::size_t count) {
    file_.seek(position);
    return file_.read(dst, count);
}

void D88Image::forgetIndexes() {
    for (auto& slots : indexes_) {
        for (TrackIndex& index : slots) index.valid = false;
    }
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

// The track's records are walked once per (C, H, N) and the first record of
// each sector number kept. The walk ends at a record count of 0, after the
// record whose position equals its own count minus one, or where a header can
// no longer be read whole; every record moves the position forward, so the
// walk always ends. The record of each ID that a walk from the track's start
// would stop at is therefore the one kept.
D88Image::TrackIndex& D88Image::indexFor(int track, std::uint64_t start, int c, int h, int n) {
    TrackIndex* slots = indexes_[track];
    TrackIndex* victim = &slots[0];
    for (int i = 0; i < kIndexesPerTrack; ++i) {
        TrackIndex& index = slots[i];
        if (index.valid && index.start == start && index.c == c && index.h == h && index.n == n) {
            index.lastUse = ++indexUses_;
            return index;
        }
        if (!index.valid || (victim->valid && index.lastUse < victim->lastUse)) victim = &index;
    }

    TrackIndex& index = *victim;
    index.valid = true;
    index.start = start;
    index.c = static_cast<std::uint8_t>(c);
    index.h = static_cast<std::uint8_t>(h);
    index.n = static_cast<std::uint8_t>(n);
    index.lastUse = ++indexUses_;
    index.count = 0;
    index.full = false;
    file_.seek(start);
    for (std::uint64_t i = 0;; ++i) {
        std::uint8_t raw[SectorHeader::kSize];
        if (file_.read(raw, sizeof raw) != sizeof raw) break;
        const SectorHeader header = SectorHeader::decode(raw);
        if (header.recordCount == 0) break;
        const SectorId& id = header.id;
        if (id.c == c && id.h == h && id.n == n && lookUp(index, id.r) == 0) {
            keep(index, id.r, file_.position());  // never 0: a header precedes it
        }
        file_.skip(header.dataSize);
        if (i == header.recordCount - 1u) break;
    }
    return index;
}

D88Image::FullTable& D88Image::fullTableOf(const TrackIndex& index) {
    const std::ptrdiff_t slot = &index - &indexes_[0][0];
    return fullTables_[slot / kIndexesPerTrack][slot % kIndexesPerTrack];
}

void D88Image::keep(TrackIndex& index, int r, std::uint64_t position) {
    if (!index.full && index.count < kInlineSectors) {
        index.r[index.count] = static_cast<std::uint8_t>(r);
        index.dataPosition[index.count++] = position;
        return;
    }
    FullTable& table = fullTableOf(index);
    if (!index.full) {
        std::fill(std::begin(table.dataPosition), std::end(table.dataPosition), 0);
        for (int i = 0; i < index.count; ++i)
            table.dataPosition[index.r[i]] = index.dataPosition[i];
        index.full = true;
    }
    table.dataPosition[r] = position;
}

std::uint64_t D88Image::lookUp(const TrackIndex& index, int r) {
    if (index.full) return fullTableOf(index).dataPosition[r];
    for (int i = 0; i < index.count; ++i) {
        if (index.r[i] == r) return index.dataPosition[i];
    }
    return 0;
}

void D88Image::locate(int track, int c, int h, int r, int n, RunPiece* piece) {
    piece->found = false;
    std::uint64_t start;
    if (!findTrack(track, &start)) return;
    const auto isByte = [](int value) { return value >= 0 && value <= 255; };
    if (!isByte(c) || !isByte(h) || !isByte(r) || !isByte(n)) return;  // no stored ID matches
    const std::uint64_t position = lookUp(indexFor(track, start, c, h, n), r);
    if (position == 0) return;
    std::uint8_t raw[SectorHeader::kSize];
    file_.seek(position - SectorHeader::kSize);
    if (file_.read(raw, sizeof raw) != sizeof raw) return;  // read whole when indexed
    piece->found = true;
    piece->position = position;
    piece->stored = std::min<int>(SectorHeader::decode(raw).dataSize, piece->length);
}

int D88Image::readSector(int track, int c, int h, int r, int n, std::uint8_t* dst, int max) {
    RunPiece piece;
    piece.length = std::max(0, max);
    locate(track, c, h, r, n, &piece);
    if (!piece.found) return 0;
    file_.seek(piece.position);
    return static_cast<int>(file_.read(dst, static_cast<std::size_t>(piece.stored)));
}

int D88Image::readSectors(int track, int c, int h, int r, int n, std::uint8_t* dst, int total) {
    int done = 0;
    forEachRunPiece(track, c, h, r, n, total, [&](const RunPiece& piece) {
        if (!piece.found) return false;
        file_.seek(piece.position);
        const std::size_t got =
            file_.read(dst + piece.runOffset, static_cast<std::size_t>(piece.stored));
        if (got < static_cast<std::size_t>(piece.length)) return false;
        done += piece.length;
        return true;
    });
    return done;
}

RunFound D88Image::readRun(int track, int c, int h, int r, int n, std::uint8_t* dst, int total,
                           int windowFrom, int windowTo) {
    RunFound found;
    forEachRunPiece(track, c, h, r, n, total, [&](const RunPiece& piece) {
        std::uint8_t* at = dst + piece.runOffset;
        int got = 0;
        if (piece.found) {
            file_.seek(piece.position);
            got = static_cast<int>(file_.read(at, static_cast<std::size_t>(piece.stored)));
        }
        std::memset(at + got, 0, static_cast<std::size_t>(piece.length - got));
        const std::int64_t from = std::max<std::int64_t>(piece.runOffset, windowFrom);
        const std::int64_t to = std::min<std::int64_t>(piece.runOffset + got, windowTo);
        found.inRun += got;
        if (to > from) found.inWindow += static_cast<int>(to - from);
        return true;
    });
    return found;
}

int D88Image::listSectorIds(int track, std::uint8_t* buf, int len) {
    int written = 0;
    forEachRecord(track, [&](std::uint64_t, const SectorHeader& header) {
        if (len - written < 4) return false;
        buf[written++] = header.id.c;
        buf[written++] = header.id.h;
        buf[written++] = header.id.r;
        buf[written++] = header.id.n;
        return true;
    });
    return written;
}
