// Reader for D88 files: one or more floppy-disk images stored back to back.
//
// A disk begins with a 688-byte header (name, media type, disk size, and a
// table of 164 track offsets); each track is a sequence of sector records, a
// 16-byte header followed by the sector's data. The reader opens a file, finds
// where each disk begins, selects one disk at a time and reads its sectors.
// It never writes to the file and prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_file.h"
#include "image/reader_memory.h"

// Little-endian values assembled from single bytes, whatever the host order.
std::uint16_t readLe16(const std::uint8_t* p);
std::uint32_t readLe32(const std::uint8_t* p);

// The four ID bytes of a sector: cylinder, head, sector number, size code.
// A sector of size code N is nominally 128 << N bytes long.
struct SectorId {
    std::uint8_t c = 0;
    std::uint8_t h = 0;
    std::uint8_t r = 0;
    std::uint8_t n = 0;
};

// The 16-byte header of a sector record.
struct SectorHeader {
    static constexpr int kSize = 16;
    static constexpr int kIdOffset = 0x00;           // C, H, R, N
    static constexpr int kRecordCountOffset = 0x04;  // records in this track, LE16
    static constexpr int kStatusOffset = 0x08;       // how the sector read when it was dumped
    static constexpr int kDataSizeOffset = 0x0E;     // bytes of data after the header, LE16

    // Status values that are not read errors; every other one is.
    static constexpr int kStatusNormal = 0x00;
    static constexpr int kStatusDeletedData = 0x10;  // read whole, under a deleted-data mark

    SectorId id;
    std::uint16_t recordCount = 0;
    std::uint8_t status = 0;
    std::uint16_t dataSize = 0;

    static SectorHeader decode(const std::uint8_t* bytes);
};

// Whether a sector of this status came back with an error when the disk was
// dumped (0xA0 ID CRC, 0xB0 data CRC, 0xE0 or 0xF0 missing mark, ...): its
// stored data may not be what the disk held.
inline bool isReadErrorStatus(int status) {
    return status != SectorHeader::kStatusNormal && status != SectorHeader::kStatusDeletedData;
}

// Where one sector-length step of a run of sectors lies in the file.
struct RunPiece {
    // The step's sector: its track index, and its sector number, which counts
    // on past 255 when a run starts above the sector range.
    int track = 0;
    int r = 0;

    std::int64_t runOffset = 0;  // where the step's bytes begin in the run
    int length = 0;              // bytes of the run the step covers
    bool found = false;          // whether the step's sector is in the image
    std::uint64_t position = 0;  // file position of that sector's data
    int stored = 0;              // bytes of the step its record claims: min(data size, length)
    int dataSize = 0;            // the found record's data size, as its header says
    int status = 0;              // the found record's status byte; 0 when not found
};

// What readRun() found, counted in bytes, and the sectors it took them from
// that were read with an error when the disk was dumped.
struct RunFound {
    int inRun = 0;     // anywhere in the run
    int inWindow = 0;  // within the part of the run the caller asked about

    // Sectors with a read-error status that gave at least one byte within
    // the window, and the first few distinct statuses among them, in the
    // order met.
    static constexpr int kStatusesKept = 4;
    int errorSectors = 0;
    int errorStatusCount = 0;
    std::uint8_t errorStatuses[kStatusesKept] = {};
};

class D88Image;

// The walks of D88Image::forEachRecordOfWalks() that read one record.
class RecordWalks {
  public:
    // Whether walk `walk` (its index among the starts) reads the record.
    bool includes(int walk) const;
    // The lowest-numbered walk that reads it.
    int first() const;

  private:
    friend class D88Image;
    RecordWalks(D88Image& image, int group) : image_(image), group_(group) {}
    D88Image& image_;
    int group_;
};

// Receives the records of D88Image::forEachRecordOfWalks(); returns false
// to stop every walk there.
class RecordVisitor {
  public:
    virtual bool record(std::uint64_t headerPosition, const SectorHeader& header,
                        const RecordWalks& walks) = 0;

  protected:
    ~RecordVisitor() = default;
};

// What the reader costs. The object itself is small (sizeof(D88Image) is
// about 23 KiB and never over 64 KiB), so it may live on any stack. An open
// allocates what lasts while the set is open, and close(), the next open or
// the destructor frees it:
//  - the file's block cache, 256 KiB (ImageFile; none for a set in memory);
//  - the sector lists of the track indexes, 246 KiB;
//  - only when a track holds more than 32 sector numbers under one (C, H, N),
//    on the first such track: full tables for every track index, 1.8 MiB,
//    so that no crowded track is walked twice;
//  - only on the first walk of many tracks at once (see below): its working
//    tables, two allocations of at most 80 bytes per track slot of the
//    disks found (13 KiB a disk, at most 800 KiB for 64 disks); a caller
//    that walks more starts at once than that has them made larger.
// That is two allocations per open of a file (one for a set in memory), one
// more on the first crowded track and two on the first walk of many tracks;
// none per sector or per read. When the full tables cannot be had, the
// sector numbers of a crowded track that the list cannot hold are found by
// walking the track at each lookup; when the working tables of a walk of
// many tracks cannot be had, lookups walk one track at a time: the same
// results, in more time.
//
// How much of the file a lookup reads. A lookup that misses its track index
// walks the track alone, as long as the walks of single tracks in this open
// have read fewer records than the file could hold (its size over 16
// bytes); a healthy set never comes near. Past that, tracks may share their
// records (a track that begins inside another, or runs on into it), and a
// lookup that misses walks every track of the selected disk at once for its
// size code (forEachRecordOfWalks()), reading each record once however many
// tracks walk it. So an open reads at most about one pass over the file for
// the walks of single tracks, and one pass for each disk and size code looked
// up. A lookup under another cylinder or head than its track's (t / 2,
// t % 2), which no run makes, walks its track alone.
//
// What holds after each call:
//  - open success: the set is open, diskCount() disks found (0 when no whole
//    disk header is), no disk selected, openError() None;
//  - open failure, or close(): nothing is open, as when constructed:
//    diskCount() 0, currentDisk() -1, mediaType() -1, diskName() "", and
//    every read finds nothing; after a failure openError() says why (after
//    close() it is None). The sector range is kept.
//  - selectDisk failure: the set stays open with its disks, none selected.
class D88Image {
  public:
    static constexpr int kMaxDisks = 64;
    static constexpr int kTrackCount = 164;
    static constexpr int kDiskHeaderSize = 0x2B0;
    static constexpr int kNameOffset = 0x00;
    static constexpr int kNameLength = 16;
    static constexpr int kMediaTypeOffset = 0x1B;
    static constexpr int kDiskSizeOffset = 0x1C;
    static constexpr int kTrackTableOffset = 0x20;

    D88Image() = default;
    ~D88Image() { close(); }
    D88Image(const D88Image&) = delete;
    D88Image& operator=(const D88Image&) = delete;

    // Opens the file at `path` (UTF-8) read-only and finds its disks (at most
    // 64); true also when no whole disk header is found. Whatever was open
    // before is closed first. False when the file cannot be opened or read
    // (CannotOpen, StreamTooLong, CannotCopy), or the reader's memory cannot
    // be allocated (OutOfMemory, with ENOMEM). A null path only closes, as
    // close() does, and returns true.
    bool open(const char* path);
    // Reads a set held in memory instead; `data` must outlive the reads.
    // False only when the reader's memory cannot be allocated (OutOfMemory).
    bool openMemory(const std::uint8_t* data, std::size_t size);
    // Closes the set and frees what the open allocated.
    void close();
    OpenError openError() const { return error_; }
    int openErrorNumber() const { return errorNumber_; }
    // The file being read; unknown for memory and for a copied stream.
    const FileIdentity& fileIdentity() const { return file_.identity(); }
    // The length of what is being read, and its raw bytes: up to `count`
    // from `position` on; returns the bytes copied.
    std::uint64_t fileSize() const { return file_.size(); }
    std::size_t readBytes(std::uint64_t position, std::uint8_t* dst, std::size_t count);

    // Makes disk `index` (0 = first in the file) current, rereading its header.
    // On failure no disk is selected.
    bool selectDisk(int index);

    int diskCount() const { return diskCount_; }
    int currentDisk() const { return currentDisk_; }
    int mediaType() const { return mediaType_; }
    const char* diskName() const { return diskName_; }

    // Sector numbers run from `first` to `last` on every track; a run steps
    // from `last` to `first` of the next track. Not checked.
    void setSectorRange(int first, int last);

    // Finds sector (c, h, r, n) on track index `track` of the selected disk and
    // copies up to `max` bytes of its data into `dst`. Returns the bytes
    // copied; 0 when the sector or its track cannot be found. The sector is
    // the first record of its ID in the track's stored order, among the
    // records before one whose count is 0 and up to the one whose position
    // is its own count minus one.
    int readSector(int track, int c, int h, int r, int n, std::uint8_t* dst, int max);

    // Reads `total` bytes starting with sector (c, h, r, n) of `track` and
    // going on through the following sectors and tracks, one sector-length
    // step at a time. Returns `total`, or the bytes of the whole steps done
    // before the first step that came back short.
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* dst, int total);

    // Reads the same run as readSectors() but steps on past sectors that are
    // missing or short: every step's bytes land at their own place in `dst`
    // (step number x sector length) and every byte the image does not hold
    // is zero. Counts the bytes found, in all and within [windowFrom, windowTo),
    // and the sectors with a read-error status that gave bytes to the window.
    RunFound readRun(int track, int c, int h, int r, int n, std::uint8_t* dst, int total,
                     int windowFrom, int windowTo);

    // Calls visit(const RunPiece&) for each step of the run of `total` bytes
    // that starts with sector (c, h, r, n) of `track`, in order, until visit
    // returns false. The one place that knows how a run steps: N stays, the
    // sector number counts up to the last of the range, then the next track
    // (head 0 to 1, or head 1 to 0 of the next cylinder) starts again at the
    // first. Every step covers one sector length but the last, which covers
    // what is left.
    template <typename Visit>
    void forEachRunPiece(int track, int c, int h, int r, int n, int total, Visit&& visit);

    // Lists the IDs of the sectors stored on `track` of the selected disk, in
    // stored order, as 4 bytes each (C, H, R, N) with nothing between them.
    // Stops when the next ID would not fit in `len` bytes, after the record
    // whose position equals its own count minus one, or where a header can
    // no longer be read whole; a record count of 0 does not stop it. Returns
    // the bytes written; 0 when the track cannot be read.
    int listSectorIds(int track, std::uint8_t* buf, int len);

    // Calls visit(headerPosition, const SectorHeader&) for each record of
    // `track` of the selected disk in stored order, until visit returns
    // false: the records a lookup walks, so the walk ends as a lookup's
    // does (before a record whose count is 0, after the one whose position
    // is its own count minus one, or where a header cannot be read whole).
    // Every record any lookup finds is among these.
    template <typename Visit>
    void forEachRecord(int track, Visit&& visit) {
        std::uint64_t start;
        if (findTrack(track, &start)) walkRecords(start, /*stopAtCountZero=*/true, visit);
    }
    // The same walk from any file position: where a track that begins there
    // would keep its records.
    template <typename Visit>
    void forEachRecordAt(std::uint64_t position, Visit&& visit) {
        walkRecords(position, /*stopAtCountZero=*/true, visit);
    }
    // The walks of forEachRecordAt() from each of the `count` positions of
    // `starts` (walk i from starts[i]), all at once: calls
    // visitor.record() once for each record that any of them reads, in
    // file order, telling which walks read it, until it returns false. Each
    // record is read from the file once, however many walks read it: walks
    // that reach the same record go on as one. False, with nothing visited,
    // when the working tables cannot be had. The visitor may read bytes
    // (readBytes()) but must not look sectors up nor walk tracks.
    bool forEachRecordOfWalks(const std::uint64_t* starts, int count, RecordVisitor& visitor);

    // Sector record headers read from the file since the set was opened, by
    // every walk and lookup: what the reader's work is measured in.
    std::uint64_t recordsRead() const { return recordsRead_; }

    // File position where disk `index` begins; 0 when there is no such disk.
    std::uint64_t diskOffset(int index) const {
        return index >= 0 && index < diskCount_ ? diskOffsets_[index] : 0;
    }
    // File position of the first record of `track` on the selected disk;
    // false when the track is out of range or absent.
    bool trackStart(int track, std::uint64_t* position) const { return findTrack(track, position); }

    // Run steps located since the set was opened (each step of
    // forEachRunPiece, readSectors and readRun, and each readSector): with
    // recordsRead(), the reader's work, for bounds that tests count instead
    // of timing.
    std::uint64_t stepsLocated() const { return stepsLocated_; }

  private:
    friend class RecordWalks;

    template <typename Visit>
    void walkRecords(std::uint64_t position, bool stopAtCountZero, Visit&& visit);
    // Reads the header of the record at `position`; false when it cannot be
    // read whole.
    bool readHeader(std::uint64_t position, SectorHeader* header);

    // Where the first record of each sector number of one (C, H, N) lies on
    // one track, gathered by walking the track once; lookups then cost no
    // walk. The command reads each track under at most two disks and two
    // size codes, so four of these per track index keep every track to one
    // walk. A real track holds a few dozen sectors at most, kept in a sector
    // list; a track with more sector numbers moves them to a full table of
    // its own, memory that a healthy set never touches. Slot s (track s / 4)
    // has its key here, its list in lists_[s] and its table in
    // fullTables_[s].
    static constexpr int kIndexesPerTrack = 4;
    static constexpr int kIndexSlots = kTrackCount * kIndexesPerTrack;
    static constexpr int kInlineSectors = 32;
    struct IndexKey {
        std::uint64_t start = 0;  // file position of the track's first record
        std::uint64_t lastUse = 0;
        bool valid = false;
        bool full = false;  // the sector numbers are in the slot's full table
        // More sector numbers than the list holds and no full table to be
        // had: those past the list are found by walking the track.
        bool overflowed = false;
        std::uint8_t c = 0, h = 0, n = 0;
        std::uint8_t count = 0;  // sector numbers in the slot's list
    };
    // What a lookup yields about one record.
    struct SectorPlace {
        std::uint64_t dataPosition = 0;  // never 0 for a record: a header precedes it
        std::uint16_t dataSize = 0;
        std::uint8_t status = 0;
    };
    // Left uninitialized when allocated: only the first `count` are read.
    struct SectorList {
        std::uint8_t r[kInlineSectors];
        std::uint8_t status[kInlineSectors];
        std::uint16_t dataSize[kInlineSectors];
        std::uint64_t dataPosition[kInlineSectors];
    };
    // By sector number; a data position of 0 marks a number with no record.
    // Filled when a slot takes it over.
    struct FullTable {
        std::uint64_t dataPosition[256];
        std::uint16_t dataSize[256];
        std::uint8_t status[256];
    };

    // The working state of forEachRecordOfWalks(). Walks that stand at the
    // same record form a group, which reads each record once for all of
    // them; a walk's position in its track is its group's step plus its
    // base, so that the record whose count ends a walk is found in the
    // group's index table without visiting each walk.
    // Left uninitialized when allocated; each walk sets its own.
    struct SweepWalk {
        std::int64_t base;
        std::int32_t group;        // -1 once the walk has ended
        std::int32_t nextMember;   // the next walk of its group
        std::int32_t nextSameEnd;  // the next walk of its group with its base
    };
    struct SweepGroup {
        std::uint64_t position;  // of the next record to read
        std::int64_t step;       // records read so far
        std::int32_t firstMember;
        std::int32_t members;    // walks still going
        std::int32_t firstWalk;  // the lowest-numbered of them; -1 when not known
    };
    struct SweepSlot {
        SweepWalk walk;
        SweepGroup group;
        std::int32_t heap;  // groups still going, by position
    };
    // Makes room for `count` walks; false when it cannot be had.
    bool reserveSweep(int count);
    void mergeGroups(int into, int from);
    void endWalks(int group, int slot);
    void endGroup(int group);
    int groupFirstWalk(int group);
    // The index table: (group, base) to the first of its walks, by linear
    // probing; `sweepHashMask_` + 1 slots.
    std::uint32_t hashOf(int group, std::int64_t base) const;
    int findEnd(int group, std::int64_t base) const;
    void addEnd(int walk);
    void eraseEnd(int slot);
    void heapPush(int group);
    int heapPop();

    // Fills the track indexes of size code `n` for every track of the
    // selected disk that lacks one, in one walk of them all; false when it
    // could not.
    bool sweepIndexes(int n);
    // The slot for (start, c, h, n) on `track`, made empty for a new index;
    // `victim` when no slot holds it yet.
    int findSlot(int track, std::uint64_t start, int c, int h, int n, int* victim);
    void claimSlot(int slot, std::uint64_t start, int c, int h, int n);

    bool fail(OpenError error, int number);
    // Allocates the track indexes' sector lists; false when it cannot.
    bool allocateIndexes();
    // File position of the first sector record of `track` on the selected
    // disk; false when the track is out of range or absent.
    bool findTrack(int track, std::uint64_t* position) const;
    // Fills in where the sector of `piece`'s step lies.
    void locate(int track, int c, int h, int r, int n, RunPiece* piece);
    // Calls visit(header, data position) for each record of (c, h, n) on the
    // track whose first record is at `start`, in stored order, until it
    // returns false.
    template <typename Visit>
    void walkTrack(std::uint64_t start, int c, int h, int n, Visit&& visit);
    // The slot of the index of (c, h, n) on `track`, walked once if needed.
    int indexFor(int track, std::uint64_t start, int c, int h, int n);
    // Notes the record of `header`, whose data is at `position`, in `slot`.
    void keep(int slot, const SectorHeader& header, std::uint64_t position);
    // Gives `slot` its full table, filled from its list; false when the
    // tables cannot be allocated.
    bool takeFullTable(int slot);
    // Where sector `r` of `slot` lies, from the slot's list or table only.
    bool lookUp(int slot, int r, SectorPlace* place) const;
    void scanDisks();
    void clearSelection();
    void forgetIndexes();

    ImageFile file_;
    OpenError error_ = OpenError::None;
    int errorNumber_ = 0;
    int currentDisk_ = -1;
    int diskCount_ = 0;
    int firstSector_ = 1;
    int lastSector_ = 16;
    std::uint64_t diskOffsets_[kMaxDisks] = {};
    std::uint32_t diskSize_ = 0;
    std::int64_t diskBase_ = 0;  // -1 once a selection has been cleared
    std::uint32_t trackOffsets_[kTrackCount] = {};
    int mediaType_ = -1;
    char diskName_[kNameLength + 1] = {};
    std::uint64_t indexUses_ = 0;
    IndexKey keys_[kIndexSlots];
    MallocArray<SectorList> lists_;      // while a set is open
    MallocArray<FullTable> fullTables_;  // from the first crowded track on
    bool fullTablesRefused_ = false;     // their allocation failed in this open
    std::uint64_t recordsRead_ = 0;
    std::uint64_t stepsLocated_ = 0;
    std::uint64_t singleWalkRecords_ = 0;  // records read by lookups that walked one track
    // forEachRecordOfWalks()'s tables, from its first use in an open on.
    MallocArray<SweepSlot> sweep_;
    MallocArray<std::int32_t> sweepHash_;
    int sweepCapacity_ = 0;
    int sweepWalks_ = 0;  // walks of the latest forEachRecordOfWalks()
    std::uint32_t sweepHashMask_ = 0;
    int sweepHeapSize_ = 0;
    bool sweepRefused_ = false;  // the tables could not be had in this open
    // sweepIndexes()'s walk of each track, and the sector numbers each walk
    // has found, one bit each.
    std::int16_t sweepWalkOfTrack_[kTrackCount] = {};
    std::int16_t sweepSlotOfWalk_[kTrackCount] = {};
    std::uint32_t sweepSeen_[kTrackCount][8] = {};
};

template <typename Visit>
void D88Image::forEachRunPiece(int track, int c, int h, int r, int n, int total, Visit&& visit) {
    // No stored size code lies outside 0..255, and any nominal length beyond
    // 2^31 behaves like one larger than every request, so the shift is capped.
    const std::int64_t sectorLength = std::int64_t{128} << (n < 0 ? 0 : n > 24 ? 24 : n);
    for (std::int64_t done = 0; done < total;) {
        RunPiece piece;
        piece.track = track;
        piece.r = r;
        piece.runOffset = done;
        piece.length = static_cast<int>(total - done < sectorLength ? total - done : sectorLength);
        locate(track, c, h, r, n, &piece);
        if (!visit(static_cast<const RunPiece&>(piece))) return;
        done += piece.length;
        // Steps are at least 128 bytes and runs at most 2^31 bytes, so none
        // of these counters can come near overflowing.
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
}

template <typename Visit>
void D88Image::walkRecords(std::uint64_t position, bool stopAtCountZero, Visit&& visit) {
    if (!file_.isOpen()) return;
    for (std::uint64_t i = 0;; ++i) {
        SectorHeader header;
        if (!readHeader(position, &header)) return;
        if (stopAtCountZero && header.recordCount == 0) return;
        if (!visit(position, static_cast<const SectorHeader&>(header))) return;
        position += SectorHeader::kSize + std::uint64_t{header.dataSize};
        if (i == header.recordCount - 1u) return;
    }
}
