/*
 * Reads a disk-image file, or bytes in memory, that holds a chain of disks. open() finds where
 * each disk starts, selectDisk() loads one disk's track table, and sector reads go through
 * locate(), which finds a sector's data by its C, H, R and N within one track. Lookups are
 * answered from per-track indexes keyed by the track's start and the wanted C, H and N; each index
 * is filled by walking the track's records and keeping the first record of each R. Once walks of
 * single tracks have read more records than the file could hold headers, sweepIndexes() indexes
 * every track of the disk in one merged walk, driven by a heap of positions and a hash of walk
 * ends. close() resets all of this state, and every open calls it first.
 */
#include "image/d88_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

// Small enough to be a local variable on any thread's stack.
static_assert(sizeof(D88Image) <= 64 * 1024, "the reader's large tables belong in its allocations");

// Little-endian: byte 0 is the low byte, so the bytes 0x34 then 0x12 give 0x1234.
std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Takes the four ID bytes in the order C, H, R, N, then the little-endian record count and data
// size, from a raw header of kSize bytes.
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

// close() runs first because it clears error_ and errorNumber_; setting them afterwards is what
// keeps the reason visible after a failed open.
bool D88Image::fail(OpenError error, int number) {
    close();
    error_ = error;
    errorNumber_ = number;
    return false;
}

// Only the inline lists are allocated at open; the full tables wait until takeFullTable() first
// needs one.
bool D88Image::allocateIndexes() {
    lists_ = mallocArray<SectorList>(kIndexSlots);
    return lists_ != nullptr;
}

// Any earlier image is closed first. A null path leaves the image closed and still returns true.
// On success the disk chain is scanned, but no disk is selected.
bool D88Image::open(const char* path) {
    close();
    if (path == nullptr) return true;
    if (!file_.open(path)) return fail(file_.error(), file_.errorNumber());
    if (!allocateIndexes()) return fail(OpenError::OutOfMemory, ENOMEM);
    scanDisks();
    return true;
}

// Only the allocation of the lists can fail here; the bytes are handed to file_ as given.
bool D88Image::openMemory(const std::uint8_t* data, std::size_t size) {
    close();
    if (!allocateIndexes()) return fail(OpenError::OutOfMemory, ENOMEM);
    file_.openMemory(data, size);
    scanDisks();
    return true;
}

// Puts every field back as a fresh object has it, including both refusal flags, so an image that
// ran out of memory tries its allocations again on the next open.
void D88Image::close() {
    file_.close();
    lists_.reset();
    fullTables_.reset();
    fullTablesRefused_ = false;
    sweep_.reset();
    sweepHash_.reset();
    sweepCapacity_ = 0;
    sweepWalks_ = 0;
    sweepRefused_ = false;
    recordsRead_ = 0;
    singleWalkRecords_ = 0;
    forgetIndexes();
    clearSelection();
    diskCount_ = 0;
    error_ = OpenError::None;
    errorNumber_ = 0;
    stepsLocated_ = 0;
}

// Gives false unless a whole header is read; each header read here adds one to recordsRead_.
bool D88Image::readHeader(std::uint64_t position, SectorHeader* header) {
    std::uint8_t raw[SectorHeader::kSize];
    file_.seek(position);
    if (file_.read(raw, sizeof raw) != sizeof raw) return false;
    ++recordsRead_;
    *header = SectorHeader::decode(raw);
    return true;
}

std::size_t D88Image::readBytes(std::uint64_t position, std::uint8_t* dst, std::size_t count) {
    file_.seek(position);
    return file_.read(dst, count);
}

// Only the keys are invalidated; the lists and tables behind them count as empty again once
// claimSlot() hands the slot out.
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
        // A disk counts as soon as its header can be read; its size field is not checked against
        // the file's length.
        diskOffsets_[diskCount_++] = position;
        // A size field of 0 leaves the position unchanged, so the same offset is recorded again at
        // each step until kMaxDisks is reached.
        position += readLe32(header + kDiskSizeOffset);
    }
}

// A diskBase_ of -1 is what findTrack() and sweepIndexes() test for when no disk is selected.
void D88Image::clearSelection() {
    diskBase_ = -1;
    currentDisk_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
    std::memset(diskName_, 0, sizeof diskName_);
}

bool D88Image::selectDisk(int index) {
    if (!file_.isOpen()) return false;
    // The selection is cleared before any check, so a refused index or an unreadable header leaves
    // no disk selected rather than the previous one.
    clearSelection();
    if (index < 0 || index >= diskCount_) return false;

    std::uint8_t header[kDiskHeaderSize];
    file_.seek(diskOffsets_[index]);
    if (file_.read(header, sizeof header) != sizeof header) return false;

    diskBase_ = static_cast<std::int64_t>(diskOffsets_[index]);
    for (int t = 0; t < kTrackCount; ++t) {
        // Track offsets are kept relative to the disk's start; findTrack() adds diskBase_.
        trackOffsets_[t] = readLe32(header + kTrackTableOffset + 4 * t);
    }
    mediaType_ = header[kMediaTypeOffset];
    diskSize_ = readLe32(header + kDiskSizeOffset);
    // The name stops at the first zero byte or after kNameLength bytes; the rest of diskName_ is
    // still zero from clearSelection().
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

// Example: a disk at file offset 0x1000 whose table gives 0x2B0 for the track yields position
// 0x12B0. An offset beyond the disk's size field is refused.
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

// Each track owns kIndexesPerTrack consecutive slots. On a match the slot is marked as just used
// and returned. Otherwise the result is -1, and *victim is an empty slot of the track when one
// exists, else its least recently used one.
int D88Image::findSlot(int track, std::uint64_t start, int c, int h, int n, int* victim) {
    const int first = track * kIndexesPerTrack;
    *victim = first;
    for (int slot = first; slot < first + kIndexesPerTrack; ++slot) {
        IndexKey& key = keys_[slot];
        if (key.valid && key.start == start && key.c == c && key.h == h && key.n == n) {
            key.lastUse = ++indexUses_;
            return slot;
        }
        const IndexKey& oldest = keys_[*victim];
        if (!key.valid || (oldest.valid && key.lastUse < oldest.lastUse)) *victim = slot;
    }
    return -1;
}

void D88Image::claimSlot(int slot, std::uint64_t start, int c, int h, int n) {
    IndexKey& key = keys_[slot];
    // Resetting the whole key clears count, full and overflowed, so the slot's old inline list and
    // any full table read as empty from here on.
    key = IndexKey();
    key.valid = true;
    key.start = start;
    key.c = static_cast<std::uint8_t>(c);
    key.h = static_cast<std::uint8_t>(h);
    key.n = static_cast<std::uint8_t>(n);
    key.lastUse = ++indexUses_;
}

// The track's records are walked once per (C, H, N) and the first record of
// each sector number kept, so the record of each ID that a walk from the
// track's start would stop at is the one kept. A track is walked alone
// while such walks stay within their allowance; past it, every track of
// the disk is indexed in one walk of them all.
int D88Image::indexFor(int track, std::uint64_t start, int c, int h, int n) {
    int victim;
    int slot = findSlot(track, start, c, h, n, &victim);
    if (slot >= 0) return slot;
    // Only IDs that carry the track's own cylinder and head count against the allowance, because
    // only those are the ones a sweep can index.
    const bool ownId = c == track / 2 && h == track % 2;
    // The allowance is the most headers the file could hold. Example: a file the size of 100
    // headers lets 100 own-ID records be walked alone, summed over every such walk since the open.
    const std::uint64_t allowance = file_.size() / SectorHeader::kSize;
    if (ownId && singleWalkRecords_ >= allowance && sweepIndexes(n)) {
        // The sweep may have claimed the old victim slot, so both the match and the victim are
        // looked up again.
        slot = findSlot(track, start, c, h, n, &victim);
        if (slot >= 0) return slot;
    }

    claimSlot(victim, start, c, h, n);
    bool tooLong = false;
    forEachRecordAt(start, [&](std::uint64_t headerPosition, const SectorHeader& header) {
        // After a refused sweep the count still grows, but it no longer stops the walk.
        if (ownId && ++singleWalkRecords_ > allowance && !sweepRefused_) {
            tooLong = true;
            return false;
        }
        const SectorId& id = header.id;
        if (id.c != c || id.h != h || id.n != n) return true;
        SectorPlace ignored;
        // Only the first record of each R is kept, which is the one a walk from the track's start
        // would stop at.
        if (!lookUp(victim, id.r, &ignored)) {
            keep(victim, header, headerPosition + SectorHeader::kSize);
        }
        return true;
    });
    if (tooLong) {
        // The half-built index is dropped before the sweep. The findSlot() after it also picks a
        // fresh victim, since the sweep may have claimed the old one.
        keys_[victim].valid = false;
        if (sweepIndexes(n)) {
            slot = findSlot(track, start, c, h, n, &victim);
            if (slot >= 0) return slot;
        }
        // Without the tables of a walk of many tracks: this one alone.
        claimSlot(victim, start, c, h, n);
        walkTrack(start, c, h, n, [&](const SectorHeader& header, std::uint64_t position) {
            SectorPlace ignored;
            if (!lookUp(victim, header.id.r, &ignored)) keep(victim, header, position);
            return true;
        });
    }
    // The slot returned is valid, and its key matches start, c, h and n.
    return victim;
}

// Indexes the own C and H of every present track of the selected disk for size code n. It gives
// false with no disk selected, or when the sweep's tables cannot be allocated.
bool D88Image::sweepIndexes(int n) {
    if (diskBase_ < 0) return false;
    std::uint64_t starts[kTrackCount];
    int walks = 0;
    for (int track = 0; track < kTrackCount; ++track) {
        sweepWalkOfTrack_[track] = -1;
        std::uint64_t start;
        if (!findTrack(track, &start)) continue;
        int victim;
        // Absent or already indexed tracks get no walk. Each victim lies in its own track's slot
        // range, so no two walks share a slot.
        if (findSlot(track, start, track / 2, track % 2, n, &victim) >= 0) continue;
        starts[walks] = start;
        sweepWalkOfTrack_[track] = static_cast<std::int16_t>(walks);
        sweepSlotOfWalk_[walks] = static_cast<std::int16_t>(victim);
        ++walks;
    }
    // Nothing left to index counts as success.
    if (walks == 0) return true;
    if (!reserveSweep(walks)) return false;
    for (int track = 0; track < kTrackCount; ++track) {
        const int walk = sweepWalkOfTrack_[track];
        if (walk < 0) continue;
        claimSlot(sweepSlotOfWalk_[walk], starts[walk], track / 2, track % 2, n);
        // sweepSeen_ holds one bit per R for each walk; clearing it makes the first record of each
        // R the one kept.
        std::memset(sweepSeen_[walk], 0, sizeof sweepSeen_[walk]);
    }
    // Track t looks for sector IDs of cylinder t / 2 and head t % 2, so a
    // record is kept by the one track whose ID it carries, if that track's
    // walk reads it.
    struct Indexer : RecordVisitor {
        D88Image& image;
        int n;
        explicit Indexer(D88Image& owner, int sizeCode) : image(owner), n(sizeCode) {}
        bool record(std::uint64_t headerPosition, const SectorHeader& header,
                    const RecordWalks& walks) override {
            const SectorId& id = header.id;
            // A record with another size code, or with a head above 1, carries no track's own ID.
            if (id.n != n || id.h > 1) return true;
            // Example: C 3 and H 1 give track 7.
            const int track = 2 * id.c + id.h;
            if (track >= kTrackCount) return true;
            const int walk = image.sweepWalkOfTrack_[track];
            // The record is kept only when the group reading it includes that track's walk, that
            // is, when the track's own walk reads this record at this point.
            if (walk < 0 || !walks.includes(walk)) return true;
            // Example: R 37 uses word 1, bit 5.
            std::uint32_t& word = image.sweepSeen_[walk][id.r / 32];
            const std::uint32_t bit = std::uint32_t{1} << (id.r % 32);
            if ((word & bit) == 0) {
                word |= bit;
                image.keep(image.sweepSlotOfWalk_[walk], header,
                           headerPosition + SectorHeader::kSize);
            }
            return true;
        }
    } indexer(*this, n);
    if (!forEachRecordOfWalks(starts, walks, indexer)) {
        // The slots claimed above are released, so no half-filled index passes as complete.
        for (int walk = 0; walk < walks; ++walk) keys_[sweepSlotOfWalk_[walk]].valid = false;
        return false;
    }
    return true;
}

// ---- Walking many tracks at once.

bool RecordWalks::includes(int walk) const {
    // A walk belongs to the group only while its group field still names it; ended walks carry -1.
    return walk >= 0 && walk < image_.sweepWalks_ && image_.sweep_[walk].walk.group == group_;
}

int RecordWalks::first() const {
    return image_.groupFirstWalk(group_);
}

bool D88Image::reserveSweep(int count) {
    // Capacity only grows, and a refusal is kept until close().
    if (count <= sweepCapacity_) return true;
    if (sweepRefused_) return false;
    // Room for every track slot of the disks found, so that one allocation
    // serves every walk of the open.
    const int wanted = std::max(count, diskCount_ * kTrackCount);
    std::uint32_t hashSlots = 1;
    while (hashSlots < 2u * static_cast<std::uint32_t>(wanted)) hashSlots *= 2;
    // The old tables are freed before new ones are requested, so a failure leaves neither.
    sweep_.reset();
    sweepHash_.reset();
    sweepCapacity_ = 0;
    sweep_ = mallocArray<SweepSlot>(static_cast<std::size_t>(wanted));
    sweepHash_ = mallocArray<std::int32_t>(hashSlots);
    if (sweep_ == nullptr || sweepHash_ == nullptr) {
        sweep_.reset();
        sweepHash_.reset();
        sweepRefused_ = true;
        return false;
    }
    sweepCapacity_ = wanted;
    sweepHashMask_ = hashSlots - 1;
    return true;
}

// Mixes group and base with two multipliers and keeps high bits masked to the table size. Equal
// group and base always land in the same home slot.
std::uint32_t D88Image::hashOf(int group, std::int64_t base) const {
    const std::uint64_t mixed = (static_cast<std::uint64_t>(group) * 0x9E3779B97F4A7C15u) ^
                                (static_cast<std::uint64_t>(base) * 0xC2B2AE3D27D4EB4Fu);
    return static_cast<std::uint32_t>(mixed >> 32) & sweepHashMask_;
}

// Probes from the home slot until it reaches a match or an empty slot (-1). The entry found heads
// the chain of every walk with that group and base.
int D88Image::findEnd(int group, std::int64_t base) const {
    for (std::uint32_t slot = hashOf(group, base);; slot = (slot + 1) & sweepHashMask_) {
        const int walk = sweepHash_[slot];
        if (walk < 0) return -1;
        const SweepWalk& found = sweep_[walk].walk;
        if (found.group == group && found.base == base) return static_cast<int>(slot);
    }
}

// A walk whose group and base already have a slot is pushed onto that slot's chain through
// nextSameEnd. Otherwise it takes the first empty slot after its home.
void D88Image::addEnd(int walk) {
    SweepWalk& added = sweep_[walk].walk;
    const int existing = findEnd(added.group, added.base);
    if (existing >= 0) {
        added.nextSameEnd = sweepHash_[existing];
        sweepHash_[existing] = walk;
        return;
    }
    added.nextSameEnd = -1;
    std::uint32_t slot = hashOf(added.group, added.base);
    while (sweepHash_[slot] >= 0) slot = (slot + 1) & sweepHashMask_;
    sweepHash_[slot] = walk;
}

// Linear probing's deletion: later entries of the same cluster move back
// into the gap when their home slot lies at or before it.
void D88Image::eraseEnd(int slot) {
    std::uint32_t gap = static_cast<std::uint32_t>(slot);
    for (std::uint32_t next = (gap + 1) & sweepHashMask_;; next = (next + 1) & sweepHashMask_) {
        const int walk = sweepHash_[next];
        if (walk < 0) break;
        const SweepWalk& moved = sweep_[walk].walk;
        const std::uint32_t home = hashOf(moved.group, moved.base);
        // Whether `home` lies cyclically in (gap, next]: then it stays.
        const bool stays =
            gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
        // Example with 8 slots, gap 6 and next 1 (wrapped): a home of 7, 0 or 1 stays, while a
        // home of 5 moves back into slot 6.
        if (stays) continue;
        sweepHash_[gap] = walk;
        gap = next;
    }
    // The last gap of the cluster becomes empty.
    sweepHash_[gap] = -1;
}

// A min-heap of group indices ordered by position, kept in the heap fields of sweep_. The new
// group rises past every parent at a higher position.
void D88Image::heapPush(int group) {
    int at = sweepHeapSize_++;
    const std::uint64_t position = sweep_[group].group.position;
    while (at > 0) {
        const int parent = (at - 1) / 2;
        const int above = sweep_[parent].heap;
        if (sweep_[above].group.position <= position) break;
        sweep_[at].heap = above;
        at = parent;
    }
    sweep_[at].heap = group;
}

// Needs a non-empty heap. It removes the lowest group and sifts the last entry down from the root.
int D88Image::heapPop() {
    const int top = sweep_[0].heap;
    const int last = sweep_[--sweepHeapSize_].heap;
    const std::uint64_t position = sweep_[last].group.position;
    int at = 0;
    for (;;) {
        int child = 2 * at + 1;
        if (child >= sweepHeapSize_) break;
        if (child + 1 < sweepHeapSize_ && sweep_[sweep_[child + 1].heap].group.position <
                                              sweep_[sweep_[child].heap].group.position) {
            ++child;
        }
        if (sweep_[sweep_[child].heap].group.position >= position) break;
        sweep_[at].heap = sweep_[child].heap;
        at = child;
    }
    // When the heap has just become empty, nothing is written back.
    if (sweepHeapSize_ > 0) sweep_[at].heap = last;
    return top;
}

// The walks of `from` join `into`: they stand at the same record, so they
// read the same records from here on. Each keeps its position in its track.
void D88Image::mergeGroups(int into, int from) {
    SweepGroup& target = sweep_[into].group;
    SweepGroup& source = sweep_[from].group;
    // Walks that ended earlier stay on the source list with group -1 and are skipped.
    for (int walk = source.firstMember; walk >= 0;) {
        SweepWalk& moving = sweep_[walk].walk;
        const int next = moving.nextMember;
        if (moving.group == from) {
            const int slot = findEnd(from, moving.base);
            // Erasing the slot drops the chain of every walk with that base at once; later walks
            // with the same base then find nothing.
            if (slot >= 0) eraseEnd(slot);
        }
        walk = next;
    }
    for (int walk = source.firstMember; walk >= 0;) {
        SweepWalk& moving = sweep_[walk].walk;
        const int next = moving.nextMember;
        if (moving.group == from) {
            // A walk's place in its track is its base plus its group's step. Example: base 2 under
            // step 5 joining a group at step 3 becomes base 4, still place 7.
            moving.base += source.step - target.step;
            moving.group = into;
            moving.nextMember = target.firstMember;
            target.firstMember = walk;
            addEnd(walk);
        }
        walk = next;
    }
    target.members += source.members;
    // An unknown first walk (-1) on either side leaves the merged one unknown, for
    // groupFirstWalk() to find again.
    target.firstWalk = target.firstWalk >= 0 && source.firstWalk >= 0
                           ? std::min(target.firstWalk, source.firstWalk)
                           : -1;
    source.members = 0;
    source.firstMember = -1;
}

// Ends the walks whose base is in index table slot `slot`.
void D88Image::endWalks(int group, int slot) {
    // Every walk on the slot's chain leaves the group. If the group's first walk is among them, it
    // becomes unknown and is found again on demand.
    SweepGroup& ending = sweep_[group].group;
    for (int walk = sweepHash_[slot]; walk >= 0; walk = sweep_[walk].walk.nextSameEnd) {
        sweep_[walk].walk.group = -1;
        --ending.members;
        if (walk == ending.firstWalk) ending.firstWalk = -1;
    }
    eraseEnd(slot);
}

// Ends every live walk of the group and erases their hash entries.
void D88Image::endGroup(int group) {
    SweepGroup& ending = sweep_[group].group;
    for (int walk = ending.firstMember; walk >= 0; walk = sweep_[walk].walk.nextMember) {
        if (sweep_[walk].walk.group != group) continue;
        const int slot = findEnd(group, sweep_[walk].walk.base);
        if (slot >= 0) eraseEnd(slot);
        sweep_[walk].walk.group = -1;
    }
    ending.members = 0;
}

// Scans the member list only when the lowest live walk index is unknown.
int D88Image::groupFirstWalk(int group) {
    SweepGroup& members = sweep_[group].group;
    if (members.firstWalk < 0) {
        for (int walk = members.firstMember; walk >= 0; walk = sweep_[walk].walk.nextMember) {
            if (sweep_[walk].walk.group != group) continue;
            if (members.firstWalk < 0 || walk < members.firstWalk) members.firstWalk = walk;
        }
    }
    return members.firstWalk;
}

// Every walk begins as a group of its own; the group at the lowest file
// position reads its next record, after joining any other group that
// stands there. A walk's position in its track decides where a record
// count ends it, so the group ends a walk when a record's count minus one
// equals the walk's base plus the group's step: one look in the index
// table, however many walks the group holds.
bool D88Image::forEachRecordOfWalks(const std::uint64_t* starts, int count,
                                    RecordVisitor& visitor) {
    if (count <= 0) return true;
    if (!reserveSweep(count)) return false;
    sweepWalks_ = count;
    // The hash is emptied on every call because the same table serves every sweep of the open.
    for (std::uint32_t slot = 0; slot <= sweepHashMask_; ++slot) sweepHash_[slot] = -1;
    sweepHeapSize_ = 0;
    for (int walk = 0; walk < count; ++walk) {
        SweepSlot& slot = sweep_[walk];
        // Each walk begins in a group of its own at its track's start, with base 0, step 0 and one
        // member.
        slot.walk = SweepWalk{0, walk, -1, -1};
        slot.group = SweepGroup{starts[walk], 0, walk, 1, walk};
        addEnd(walk);
        heapPush(walk);
    }
    // The group at work stays out of the heap while it is still the lowest.
    for (int group = -1;;) {
        if (group < 0) {
            if (sweepHeapSize_ == 0) break;
            group = heapPop();
        }
        // Groups at the same position join, the smaller into the larger, so fewer walks are
        // rehashed.
        while (sweepHeapSize_ > 0 &&
               sweep_[sweep_[0].heap].group.position == sweep_[group].group.position) {
            const int other = heapPop();
            const bool larger = sweep_[other].group.members > sweep_[group].group.members;
            const int into = larger ? other : group;
            mergeGroups(into, larger ? group : other);
            group = into;
        }
        SweepGroup& current = sweep_[group].group;
        SectorHeader header;
        // A short header or a record count of 0 ends every walk of the group.
        if (!readHeader(current.position, &header) || header.recordCount == 0) {
            endGroup(group);
            group = -1;
            continue;
        }
        // A visitor's false stops the whole sweep, and the call still reports success.
        if (!visitor.record(current.position, header, RecordWalks(*this, group))) return true;
        // Example: a count of 5 at step 2 ends walks with base 2, whose place is 4, the fifth
        // record.
        const int slot = findEnd(group, std::int64_t{header.recordCount} - 1 - current.step);
        if (slot >= 0) endWalks(group, slot);
        if (current.members == 0) {
            group = -1;
            continue;
        }
        current.position += SectorHeader::kSize + std::uint64_t{header.dataSize};
        ++current.step;
        // On a tie the group goes back too, so that the next pop merges the two groups.
        if (sweepHeapSize_ > 0 && sweep_[sweep_[0].heap].group.position <= current.position) {
            heapPush(group);
            group = -1;
        }
    }
    return true;
}

// The first kInlineSectors records fill the inline list. Past that, the list becomes a full table
// indexed by R; if none can be had, the slot is marked overflowed and further records are dropped.
// Callers check lookUp() first, so only the first record of each R arrives.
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
        // Every slot's table is allocated in one call, on first need.
        fullTables_ = mallocArray<FullTable>(kIndexSlots);
        if (fullTables_ == nullptr) {
            fullTablesRefused_ = true;
            return false;
        }
    }
    IndexKey& key = keys_[slot];
    const SectorList& list = lists_[slot];
    FullTable& table = fullTables_[slot];
    // Only dataPosition is cleared: 0 marks an absent R. A kept position is never 0, since it
    // always lies after a header.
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

// A full table answers directly by R; an inline list is searched in order.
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
    piece->dataSize = 0;
    piece->status = 0;
    std::uint64_t start;
    if (!findTrack(track, &start)) return;
    // Stored IDs are bytes, so any value outside 0..255 cannot match.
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
    // stored is the record's data size capped at the length the caller asked for. Example: a
    // 256-byte sector read with length 128 stores 128.
    piece->stored = std::min<int>(place.dataSize, piece->length);
    piece->dataSize = place.dataSize;
    piece->status = place.status;
}

// Returns the bytes read. It gives 0 when the sector is not found or when max is not positive.
int D88Image::readSector(int track, int c, int h, int r, int n, std::uint8_t* dst, int max) {
    RunPiece piece;
    piece.length = std::max(0, max);
    locate(track, c, h, r, n, &piece);
    if (!piece.found) return 0;
    file_.seek(piece.position);
    return static_cast<int>(file_.read(dst, static_cast<std::size_t>(piece.stored)));
}

// Stops at the first piece that is missing or reads fewer bytes than its length, so a sector
// smaller than its share ends the run. Returns the bytes of the whole pieces read.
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

// Unlike readSectors(), missing or short pieces are zero-filled and the run goes on.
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
        // The window is clipped to the bytes actually read. Example: a piece at offset 256 with
        // 256 bytes read, under a window of 0 to 300, adds 44.
        const std::int64_t from = std::max<std::int64_t>(piece.runOffset, windowFrom);
        const std::int64_t to = std::min<std::int64_t>(piece.runOffset + got, windowTo);
        found.inRun += got;
        if (to <= from) return true;
        found.inWindow += static_cast<int>(to - from);
        // Error statuses count only for pieces with bytes inside the window. At most kStatusesKept
        // distinct values are kept; the rest are counted in errorSectors alone.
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

// Writes C, H, R and N for each record while at least four bytes of room remain. Returns the bytes
// written, a multiple of 4, or 0 for an absent track.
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
