// Writes D88 images for the tests, the demo set and the benchmark.
//
// Two levels: buildD88() lays out disks exactly as given (records in any
// order, any header values), for reader tests and damaged images;
// ExtractSet lays out a set the way the extractor expects one (a file table
// on track 0 of drive A, data tracks of five 1,024-byte sectors) and knows
// where every byte of its data lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace d88test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kDiskHeaderSize = 0x2B0;
constexpr std::size_t kMediaTypeOffset = 0x1B;
constexpr std::size_t kDiskSizeOffset = 0x1C;
constexpr std::size_t kTrackTableOffset = 0x20;
constexpr std::size_t kSectorHeaderSize = 16;
constexpr std::size_t kRecordCountOffset = 0x04;
constexpr std::size_t kStatusOffset = 0x08;
constexpr std::size_t kDataSizeOffset = 0x0E;
constexpr int kTrackSlots = 164;

struct Record {
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    Bytes data;
    std::optional<std::uint16_t> recordCount;  // default: records on the track
    std::uint8_t status = 0;                   // how the sector read when dumped
    std::optional<std::uint16_t> dataSize;     // default: data.size()
};

struct Track {
    int index = 0;  // slot in the track table, 0 to 163
    std::vector<Record> records;
};

struct Disk {
    std::string name;  // up to 17 bytes, NUL-padded
    std::uint8_t mediaType = 0;
    std::vector<Track> tracks;               // laid out in this order
    std::optional<std::uint32_t> sizeField;  // default: the disk's real size
};

// A record with C/H taken from the track index (cylinder t/2, head t%2).
Record sectorOnTrack(int track, int r, int n, Bytes data);
// `length` bytes that differ from sector to sector: seed, seed+1, ...
Bytes pattern(std::size_t length, std::uint8_t seed);

Bytes buildD88(const std::vector<Disk>& disks);

void putLe16(Bytes& bytes, std::size_t at, std::uint16_t value);
void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value);

// Paths are UTF-8 on every platform.
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

// A set in the extractor's layout: disk 0 track 0 holds sixteen 256-byte
// sectors with the file table in sectors 9 to 12; every other track (and
// track 0 of the other disks) holds five 1,024-byte sectors, stored in the
// interleaved order 1, 3, 5, 2, 4. Each disk's data tracks are kept as one
// flat array: sector r of track t starts at dataIndex(t, r).
class ExtractSet {
  public:
    static constexpr int kSectorsPerTrack = 5;
    static constexpr std::size_t kSectorBytes = 1024;
    static constexpr std::size_t kTrackBytes = kSectorsPerTrack * kSectorBytes;
    static constexpr std::size_t kTableTrackBytes = 16 * 256;
    static constexpr std::size_t kTableStart = 8 * 256 + 0x99;  // in track 0 of drive A
    static constexpr int kEntryCount = 164;

    ExtractSet(int diskCount, int tracksPerDisk);

    static std::size_t dataIndex(int track, int sector) {
        return static_cast<std::size_t>(track) * kTrackBytes + (sector - 1) * kSectorBytes;
    }

    Bytes& data(int disk) { return data_[disk]; }
    const Bytes& data(int disk) const { return data_[disk]; }
    // Where table entry `number` says its bytes are: drive, first byte in
    // data(drive), size in bytes.
    struct EntryPlace {
        int drive;
        std::size_t start;
        std::size_t size;
    };
    EntryPlace entryPlace(int number) const;

    // Writes table entry `number`: track code (drive B from 80 on), first
    // sector, offset from that sector's start, size in kilobytes.
    void setEntry(int number, int trackCode, int sector, int offset, int units);

    // The bytes an entry should hold, straight from the flat data arrays.
    Bytes expectedEntry(int number) const;

    // Damage: the sector's record is left out of build(), or keeps only its
    // first `keep` bytes of data. Its bytes in data() become zero, so that
    // expectedEntry() says what an extractor can still recover.
    void removeSector(int disk, int track, int sector);
    void shortenSector(int disk, int track, int sector, std::size_t keep);
    // Stores the sector's record with status byte `status`, as a dump of a
    // sector the drive read with an error does. Sector r of track 0 of
    // disk 0 is table-track sector r.
    void setStatus(int disk, int track, int sector, std::uint8_t status);
    // Stores `count` empty records (no data, sector numbers 6 and up, the
    // track's C, H and N) ahead of the track's five sectors.
    void hideSectors(int disk, int track, int count);

    Bytes build() const;
    // File position of the data of sector r on track t of `disk` in build(),
    // for a set without damage.
    std::uint64_t dataPosition(int disk, int track, int sector) const;
    // File position of the data of table-track sector r (1 to 16) in build().
    static std::uint64_t tablePosition(int sector) {
        return kDiskHeaderSize + (sector - 1) * (kSectorHeaderSize + 256) + kSectorHeaderSize;
    }

  private:
    int diskCount_;
    int tracksPerDisk_;
    std::vector<Bytes> data_;
    Bytes systemTrack_;
    struct Damage {
        int disk, track, sector;
        std::size_t keep;  // bytes of data left; removed when kRemoved
    };
    static constexpr std::size_t kRemoved = static_cast<std::size_t>(-1);
    std::vector<Damage> damage_;
    struct Hidden {
        int disk, track, count;
    };
    std::vector<Hidden> hidden_;
    struct Status {
        int disk, track, sector;
        std::uint8_t status;
    };
    std::vector<Status> statuses_;
};

// A set whose data bytes differ from disk to disk and from sector to sector,
// so that a byte read from the wrong place shows.
ExtractSet filledSet(int disks, int tracks);

// A two-disk set of about `bytes` bytes (at least 8 KiB) whose tracks all
// start in one chain of empty records that no record count ends (the first
// record of each drive's part says 2, the rest say 1), so that each is
// walked to the end of the file: drive A's tracks 1 to 163 start at its
// part, whose last record holds drive B's header as its data, and all of
// drive B's tracks at the part after it. Track 1 of drive A finds its five
// sectors (1,024 bytes each) in the chain, where every walk passes them.
// Each entry reads a track of its own, five sectors from sector 1: A00
// track 1 of drive A, the next ones drive A's tracks 2 to 79, then drive
// B's 0 to 84.
Bytes endlessChainSet(std::size_t bytes);

}  // namespace d88test
