#include "image/d88_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

// Small enough to be a local variable on any thread's stack.
static_assert(sizeof(D88Image) <= 64 * 1024, "the reader's large tables belong in its allocations");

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

bool D88Image::fail(OpenError error, int number) {
    close();
    error_ = error;
    errorNumber_ = number;
    return false;
}

bool D88Image::allocateIndexes() {
    lists_ = mallocArray<SectorList>(kIndexSlots);
    return lists_ != nullptr;
}

bool D88Image::open(const char* path) {
    close();
    if (path == nullptr) return true;
    if (!file_.open(path)) return fail(file_.error(), file_.errorNumber());
    if (!allocateIndexes()) return fail(OpenError::OutOfMemory, ENOMEM);
    scanDisks();
    return true;
}

bool D88Image::openMemory(const std::uint8_t* data, std::size_t size) {
    close();
    if (!allocateIndexes()) return fail(OpenError::OutOfMemory, ENOMEM);
    file_.openMemory(data, size);
    scanDisks();
    return true;
}

void D88Image::close() {
    file_.close();
    lists_.reset();
    fullTables_.reset();
    fullTablesRefused_ = false;
    forgetIndexes();
    clearSelection();
    diskCount_ = 0;
    error_ = OpenError::None;
    errorNumber_ = 0;
    recordsWalked_ = 0;
    stepsLocated_ = 0;
}

std::size_t D88Image::readBytes(std::uint64_t position, std::uint8_t* dst, std::size_t count) {
    file_.seek(position);
    return file_.read(dst, count);
}

void D88Image::forgetIndexes() {
    for (IndexKey& key : keys_) key.valid = false;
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

// The walk of forEachRecordAt(), which also ends at a record count of 0: it
// ends after the record whose position equals its own count minus one, or
// where a header can no longer be read whole; every record moves the
// position forward, so the walk always ends.
template <typename Visit>
void D88Image::walkTrack(std::uint64_t start, int c, int h, int n, Visit&& visit) {
    forEachRecordAt(start, [&](std::uint64_t headerPosition, const SectorHeader& header) {
        if (header.recordCount == 0) return false;
        const SectorId& id = header.id;
        if (id.c != c || id.h != h || id.n != n) return true;
        return visit(header, headerPosition + SectorHeader::kSize);
    });
}

// The track's records are walked once per (C, H, N) and the first record of
// each sector number kept, so the record of each ID that a walk from the
// track's start would stop at is the one kept.
int D88Image::indexFor(int track, std::uint64_t start, int c, int h, int n) {
    const int first = track * kIndexesPerTrack;
    int victim = first;
    for (int slot = first; slot < first + kIndexesPerTrack; ++slot) {
        IndexKey& key = keys_[slot];
        if (key.valid && key.start == start && key.c == c && key.h == h && key.n == n) {
            key.lastUse = ++indexUses_;
            return slot;
        }
        const IndexKey& oldest = keys_[victim];
        if (!key.valid || (oldest.valid && key.lastUse < oldest.lastUse)) victim = slot;
    }

    IndexKey& key = keys_[victim];
    key = IndexKey();
    key.valid = true;
    key.start = start;
    key.c = static_cast<std::uint8_t>(c);
    key.h = static_cast<std::uint8_t>(h);
    key.n = static_cast<std::uint8_t>(n);
    key.lastUse = ++indexUses_;
    walkTrack(start, c, h, n, [&](const SectorHeader& header, std::uint64_t position) {
        SectorPlace ignored;
        if (!lookUp(victim, header.id.r, &ignored)) keep(victim, header, position);
        return true;
    });
    return victim;
}

void D88Image::keep(int slot, const SectorHeader& header, std::uint64_t position) {
    IndexKey& key = keys_[slot];
    const int r = header.id.r;
    if (!key.full && key.count < kInlineSectors) {
        SectorList& list = lists_[slot];
        list.r[key.count] = static_cast<std::uint8_t>(r);
        list.status[key.count] = header.status;
        list.dataSize[key.count] = header.dataSize;
        list.dataPosition[key.count] = position;
        ++key.count;
        return;
    }
    if (key.overflowed) return;
    if (!key.full && !takeFullTable(slot)) {
        key.overflowed = true;
        return;
    }
    FullTable& table = fullTables_[slot];
    table.status[r] = header.status;
    table.dataSize[r] = header.dataSize;
    table.dataPosition[r] = position;
}

bool D88Image::takeFullTable(int slot) {
    if (fullTables_ == nullptr) {
        // One try per open: a refusal is not asked again for every sector.
        if (fullTablesRefused_) return false;
        fullTables_ = mallocArray<FullTable>(kIndexSlots);
        if (fullTables_ == nullptr) {
            fullTablesRefused_ = true;
            return false;
        }
    }
    IndexKey& key = keys_[slot];
    const SectorList& list = lists_[slot];
    FullTable& table = fullTables_[slot];
    std::fill(std::begin(table.dataPosition), std::end(table.dataPosition), 0);
    for (int i = 0; i < key.count; ++i) {
        const int r = list.r[i];
        table.status[r] = list.status[i];
        table.dataSize[r] = list.dataSize[i];
        table.dataPosition[r] = list.dataPosition[i];
    }
    key.full = true;
    return true;
}

bool D88Image::lookUp(int slot, int r, SectorPlace* place) const {
    const IndexKey& key = keys_[slot];
    if (key.full) {
        const FullTable& table = fullTables_[slot];
        if (table.dataPosition[r] == 0) return false;
        place->dataPosition = table.dataPosition[r];
        place->dataSize = table.dataSize[r];
        place->status = table.status[r];
        return true;
    }
    const SectorList& list = lists_[slot];
    for (int i = 0; i < key.count; ++i) {
        if (list.r[i] == r) {
            place->dataPosition = list.dataPosition[i];
            place->dataSize = list.dataSize[i];
            place->status = list.status[i];
            return true;
        }
    }
    return false;
}

void D88Image::locate(int track, int c, int h, int r, int n, RunPiece* piece) {
    ++stepsLocated_;
    piece->found = false;
    piece->status = 0;
    std::uint64_t start;
    if (!findTrack(track, &start)) return;
    const auto isByte = [](int value) { return value >= 0 && value <= 255; };
    if (!isByte(c) || !isByte(h) || !isByte(r) || !isByte(n)) return;  // no stored ID matches
    const int slot = indexFor(track, start, c, h, n);
    SectorPlace place;
    bool found = lookUp(slot, r, &place);
    if (!found && keys_[slot].overflowed) {
        // Only when the full tables could not be allocated: the first record
        // of `r` is found the way the index would have found it.
        walkTrack(start, c, h, n, [&](const SectorHeader& header, std::uint64_t position) {
            if (header.id.r != r) return true;
            place.dataPosition = position;
            place.dataSize = header.dataSize;
            place.status = header.status;
            found = true;
            return false;
        });
    }
    if (!found) return;
    piece->found = true;
    piece->position = place.dataPosition;
    piece->stored = std::min<int>(place.dataSize, piece->length);
    piece->status = place.status;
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
        if (to <= from) return true;
        found.inWindow += static_cast<int>(to - from);
        if (isReadErrorStatus(piece.status)) {
            ++found.errorSectors;
            const std::uint8_t status = static_cast<std::uint8_t>(piece.status);
            const std::uint8_t* kept = found.errorStatuses;
            const std::uint8_t* end = kept + found.errorStatusCount;
            if (std::find(kept, end, status) == end &&
                found.errorStatusCount < RunFound::kStatusesKept) {
                found.errorStatuses[found.errorStatusCount++] = status;
            }
        }
        return true;
    });
    return found;
}

int D88Image::listSectorIds(int track, std::uint8_t* buf, int len) {
    int written = 0;
    std::uint64_t start;
    if (!findTrack(track, &start)) return 0;
    // Unlike a lookup, the listing goes on past a record count of 0.
    walkRecords(start, /*stopAtCountZero=*/false, [&](std::uint64_t, const SectorHeader& header) {
        if (len - written < 4) return false;
        buf[written++] = header.id.c;
        buf[written++] = header.id.h;
        buf[written++] = header.id.r;
        buf[written++] = header.id.n;
        return true;
    });
    return written;
}
