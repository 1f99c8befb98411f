/*
 * Decodes the set's five-byte file table entries, gives each a name and a listing line, and reads
 * the table from track 0 of disk 0. readFileTable calls selectTableDisk before reading, so the run
 * starts at sector kTableFirstSector with the table track's numbering. It returns a pointer into
 * one static buffer, so the next call overwrites the table a caller holds.
 */
#include "tool/file_table.h"

#include "image/d88_image.h"

namespace {
// Bytes the image does not supply read as 0.
std::uint8_t tableBuffer[kTableBufferSize];
}  // namespace

FileTableEntry decodeEntry(const std::uint8_t* bytes) {
    FileTableEntry entry;
    const int code = bytes[kEntryTrackCode];
    // Codes of 80 and up are drive B: code 83 gives drive 1, track 3.
    entry.drive = code < kDriveBTrackCode ? 0 : 1;
    entry.track = code < kDriveBTrackCode ? code : code - kDriveBTrackCode;
    entry.sector = bytes[kEntrySector];
    // Big-endian: bytes 0x01 0x20 give offset 0x0120, 288.
    entry.offset = bytes[kEntryOffset] << 8 | bytes[kEntryOffset + 1];
    entry.units = bytes[kEntryUnits];
    return entry;
}

void formatEntryName(int number, int drive, char (&name)[kEntryNameSize]) {
    // Entry 10 on drive 0 gives "A0A".
    std::snprintf(name, sizeof name, "%c%02X", 'A' + drive, static_cast<unsigned>(number));
}

void printEntryLine(std::FILE* out, const char* name, const FileTableEntry& entry) {
    std::fprintf(out, "%s Drive=%d Track=%02d Sector=%1d Offset=%04x Size=%02x(%06x)", name,
                 entry.drive + 1, entry.track, entry.sector, static_cast<unsigned>(entry.offset),
                 static_cast<unsigned>(entry.units), static_cast<unsigned>(entry.sizeBytes()));
}

const std::uint8_t* readFileTable(D88Image& image, int* tableBytesFound) {
    selectTableDisk(image);
    const RunFound found =
        image.readRun(0, 0, 0, kTableFirstSector, kTableSectorSizeCode, tableBuffer,
                      kTableBufferSize, kTableStart, kTableStart + kTableBytes);
    *tableBytesFound = found.inWindow;
    return tableBuffer + kTableStart;
}

void selectTableDisk(D88Image& image) {
    image.selectDisk(0);
    image.setSectorRange(1, kTableSectorRangeLast);
}
