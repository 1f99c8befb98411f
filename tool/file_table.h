// The set's file table: 164 five-byte entries on track 0 of drive A, and the
// listing line printed for each.
#pragma once

#include <cstdint>
#include <cstdio>

class D88Image;

constexpr int kTableEntryCount = 164;
constexpr int kTableEntrySize = 5;
// The table is read as sectors 2 to 12 of track 0 (256-byte sectors) and
// begins at byte 0x99 of sector 9, which is byte 1,945 of what is read.
constexpr int kTableBufferSize = 2816;
constexpr int kTableStart = 1945;
constexpr int kTableSectorSizeCode = 1;
constexpr int kTableFirstSector = 2;
constexpr int kTableSectorRangeLast = 16;

// Entry bytes: track code, sector, offset (big-endian), size in kilobytes.
constexpr int kEntryTrackCode = 0;
constexpr int kEntrySector = 1;
constexpr int kEntryOffset = 2;
constexpr int kEntryUnits = 4;
constexpr int kDriveBTrackCode = 80;  // codes from here on are drive B, track code - 80
constexpr int kEntryUnitBytes = 1024;

struct FileTableEntry {
    int drive = 0;   // 0 for A, 1 for B
    int track = 0;   // track index on that drive
    int sector = 0;  // sector number where the data begins
    int offset = 0;  // byte offset of the data from the start of that sector
    int units = 0;   // size in units of 1,024 bytes

    int sizeBytes() const { return units * kEntryUnitBytes; }
};

FileTableEntry decodeEntry(const std::uint8_t* bytes);

// A drive-B entry of a set that holds one disk is listed with " [SKIP]" and
// neither extracted nor written.
inline bool isSkipped(const FileTableEntry& entry, int diskCount) {
    return entry.drive == 1 && diskCount < 2;
}

// "A00", "B0A", "AA3": drive letter and entry number in upper-case hex.
constexpr int kEntryNameSize = 8;
void formatEntryName(int number, int drive, char (&name)[kEntryNameSize]);

// Prints the entry's listing line without its newline.
void printEntryLine(std::FILE* out, const char* name, const FileTableEntry& entry);

constexpr int kTableBytes = kTableEntryCount * kTableEntrySize;

// Reads the table from disk 0 of `image` into a static buffer of 2,816 bytes,
// cleared first, stepping on past sectors that are missing; what cannot be
// read is zero. Returns the table's first entry and sets `tableBytesFound`
// to the bytes of the table itself (820 when it is whole) that were read.
const std::uint8_t* readFileTable(D88Image& image, int* tableBytesFound);

// Makes disk 0 current on `image` with the table track's sector numbering;
// the table's run then starts at sector kTableFirstSector of track 0.
void selectTableDisk(D88Image& image);
