// Reader for D88 files: one or more floppy-disk images stored back to back.
//
// A disk begins with a 688-byte header (name, media type, disk size, and a
// table of 164 track offsets); each track is a sequence of sector records, a
// 16-byte header followed by the sector's data. The reader opens a file, finds
// where each disk begins, selects one disk at a time and reads its sectors.
// It never writes to the file and prints nothing.
#pragma once

#include <cstdint>

#include "image/image_file.h"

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
    static constexpr int kDataSizeOffset = 0x0E;     // bytes of data after the header, LE16

    SectorId id;
    std::uint16_t recordCount = 0;
    std::uint16_t dataSize = 0;

    static SectorHeader decode(const std::uint8_t* bytes);
};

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
    D88Image(const D88Image&) = delete;
    D88Image& operator=(const D88Image&) = delete;

    // Opens the file read-only and finds its disks (at most 64); true also when
    // no whole disk header is found. Opening a file drops any earlier file and
    // selection. A null path closes the file and returns true.
    bool open(const char* path);

    // Makes disk `index` (0 = first in the file) current, rereading its header.
    // On failure no disk is selected.
    bool selectDisk(int index);

    int diskCount() const { return diskCount_; }
    int currentDisk() const { return currentDisk_; }
    int mediaType() const { return mediaType_; }
    const char* diskName() const { return diskName_; }

    // Sector numbers run from `first` to `last` on every track; readSectors()
    // steps from `last` to `first` of the next track. Not checked.
    void setSectorRange(int first, int last);

    // Finds sector (c, h, r, n) on track index `track` of the selected disk and
    // copies up to `max` bytes of its data into `dst`. Returns the bytes
    // copied; 0 when the sector or its track cannot be found.
    int readSector(int track, int c, int h, int r, int n, std::uint8_t* dst, int max);

    // Reads `total` bytes starting with sector (c, h, r, n) of `track` and
    // going on through the following sectors and tracks, one sector-length
    // step at a time. Returns `total`, or the bytes of the whole steps done
    // before the first step that came back short.
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* dst, int total);

    // Lists the IDs of the sectors stored on `track` of the selected disk, in
    // stored order, as 4 bytes each (C, H, R, N) with nothing between them.
    // Stops when the next ID would not fit in `len` bytes, after the record
    // whose position equals its own count minus one, or where a header can
    // no longer be read whole; a record count of 0 does not stop it. Returns
    // the bytes written; 0 when the track cannot be read.
    int listSectorIds(int track, std::uint8_t* buf, int len);

  private:
    // File position of the first sector record of `track` on the selected
    // disk; false when the track is out of range or absent.
    bool findTrack(int track, std::uint64_t* position) const;
    void scanDisks();
    void clearSelection();

    ImageFile file_;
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
};
