// How a set lays out its files: where the file table lies and how its
// entries are encoded and named, how the data tracks are numbered, and where
// an entry's bytes lie, step by step. Every command, the map and the tools
// around them take these numbers and formulas from here and nowhere else.
#pragma once

#include <cstdint>

#include "image/d88_image.h"

// The file table: 164 five-byte entries on track 0 of disk 0 (drive A). The
// table track numbers its 256-byte sectors (size code 1) from 1 to 16; the
// table is read as the run of 11 sectors from sector 2 on, 2,816 bytes, and
// begins at byte 0x99 of sector 9, which is byte 1,945 of that run.
constexpr int kTableDisk = 0;
constexpr int kTableTrack = 0;
constexpr int kTableSectorSizeCode = 1;
constexpr int kTableTrackFirstSector = 1;
constexpr int kTableTrackLastSector = 16;
constexpr int kTableFirstSector = 2;
constexpr int kTableLastSector = 12;
constexpr int kTableRunBytes = 2816;
constexpr int kTableStart = 1945;
constexpr int kTableEntryCount = 164;
constexpr int kTableEntrySize = 5;
constexpr int kTableBytes = kTableEntryCount * kTableEntrySize;

// Data tracks hold sectors 1 to 5 of 1,024 bytes (size code 3); an entry's
// run steps from sector 5 of a track to sector 1 of the next.
constexpr int kDataFirstSector = 1;
constexpr int kDataLastSector = 5;
constexpr int kDataSizeCode = 3;
constexpr int kDataSectorBytes = 128 << kDataSizeCode;
constexpr int kDataSectorsPerTrack = kDataLastSector - kDataFirstSector + 1;
constexpr int kDataTrackBytes = kDataSectorsPerTrack * kDataSectorBytes;

// Entry bytes: track code, sector, offset (big-endian), size in kilobytes.
constexpr int kEntryTrackCode = 0;
constexpr int kEntrySector = 1;
constexpr int kEntryOffset = 2;
constexpr int kEntryUnits = 4;
constexpr int kDriveBTrackCode = 80;  // codes from here on are drive B, track code - 80
constexpr int kEntryUnitBytes = 1024;
// The longest run an entry can ask for: offset 65,535 plus 255 KiB.
constexpr int kMaxRunBytes = 0xFFFF + 0xFF * kEntryUnitBytes;

struct FileTableEntry {
    int drive = 0;   // 0 for A, 1 for B; also the disk's index in the set
    int track = 0;   // track index on that drive
    int sector = 0;  // sector number where the data begins
    int offset = 0;  // byte offset of the data from the start of that sector
    int units = 0;   // size in units of 1,024 bytes

    int sizeBytes() const { return units * kEntryUnitBytes; }
    // The run read for the entry: `offset` bytes skipped, then its own bytes.
    int runBytes() const { return offset + sizeBytes(); }
    // The ID of the sector where the run starts: a track index t is cylinder
    // t / 2, head t % 2.
    int cylinder() const { return track / 2; }
    int head() const { return track % 2; }
};

FileTableEntry decodeEntry(const std::uint8_t* bytes);
// The track code that names `track` of `drive` in an entry.
inline int trackCodeOf(int drive, int track) {
    return drive == 1 ? track + kDriveBTrackCode : track;
}

// A drive-B entry of a set that holds one disk is listed with " [SKIP]" and
// neither extracted nor written.
inline bool isSkipped(const FileTableEntry& entry, int diskCount) {
    return entry.drive == 1 && diskCount < 2;
}

// "A00", "B0A", "AA3": drive letter and entry number in upper-case hex.
constexpr int kEntryNameSize = 8;
void formatEntryName(int number, int drive, char (&name)[kEntryNameSize]);
// The entry number that `name` names, or -1 when it names none.
int entryNumberOf(const char* name);

// Makes disk 0 current on `image` with the table track's sector numbering.
void selectTableDisk(D88Image& image);
// Makes `disk` current on `image` with the data tracks' sector numbering.
void selectDataDisk(D88Image& image, int disk);

// Calls visit(const RunPiece&) for each step of the table's run, until
// visit returns false; selects the table disk first.
template <typename Visit>
void forEachTablePiece(D88Image& image, Visit&& visit) {
    selectTableDisk(image);
    image.forEachRunPiece(kTableTrack, 0, 0, kTableFirstSector, kTableSectorSizeCode,
                          kTableRunBytes, visit);
}

// Calls visit(const RunPiece&) for each step of the entry's run, until
// visit returns false; selects the entry's disk first.
template <typename Visit>
void forEachEntryPiece(D88Image& image, const FileTableEntry& entry, Visit&& visit) {
    selectDataDisk(image, entry.drive);
    image.forEachRunPiece(entry.track, entry.cylinder(), entry.head(), entry.sector, kDataSizeCode,
                          entry.runBytes(), visit);
}

// Reads the table's run into `run` (kTableRunBytes), zero where the image
// holds nothing; inWindow counts the table's own bytes found (kTableBytes
// when it is whole). The entries begin at run + kTableStart.
RunFound readTableRun(D88Image& image, std::uint8_t* run);

// Reads the entry's run into `run` (entry.runBytes() bytes, at most
// kMaxRunBytes), zero where the image holds nothing; inWindow counts the
// entry's own bytes found. The entry's bytes begin at run + entry.offset.
RunFound readEntryRun(D88Image& image, const FileTableEntry& entry, std::uint8_t* run);

// Where byte `index` of a disk's data tracks lies, counting the tracks as
// one flat array from sector 1 of track 0: used to lay out sets in order.
struct DataPlace {
    int track = 0;
    int sector = 0;
    int offset = 0;  // within the sector
};
DataPlace dataPlaceOf(std::int64_t index);
std::int64_t dataIndexOf(int track, int sector);
