/*
 * Decodes table entries and their names, and points a D88Image at the table or at an entry's run.
 * A selection sets the current disk and sector numbering that readRun and forEachRunPiece then
 * use, so each read selects first.
 */
#include "core/set_layout.h"

#include <cstdio>

FileTableEntry decodeEntry(const std::uint8_t* bytes) {
    FileTableEntry entry;
    const int code = bytes[kEntryTrackCode];
    // Codes below 80 are drive A; code 83 gives drive 1, track 3.
    entry.drive = code < kDriveBTrackCode ? 0 : 1;
    entry.track = code < kDriveBTrackCode ? code : code - kDriveBTrackCode;
    entry.sector = bytes[kEntrySector];
    // Big-endian: bytes 0x01 0x20 give offset 288.
    entry.offset = bytes[kEntryOffset] << 8 | bytes[kEntryOffset + 1];
    entry.units = bytes[kEntryUnits];
    return entry;
}

void formatEntryName(int number, int drive, char (&name)[kEntryNameSize]) {
    // Number 10 on drive 1 gives "B0A".
    std::snprintf(name, sizeof name, "%c%02X", 'A' + drive, static_cast<unsigned>(number));
}

int entryNumberOf(const char* name) {
    const auto hexDigit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // Exactly three characters, and lower-case hex is refused.
    if ((name[0] != 'A' && name[0] != 'B') || name[1] == '\0' || name[2] == '\0' ||
        name[3] != '\0') {
        return -1;
    }
    const int high = hexDigit(name[1]), low = hexDigit(name[2]);
    if (high < 0 || low < 0) return -1;
    const int number = high * 16 + low;
    // "AA3" gives 163, while "AA4" (164) is refused; the drive letter is checked but not returned.
    return number < kTableEntryCount ? number : -1;
}

void selectTableDisk(D88Image& image) {
    image.selectDisk(kTableDisk);  // a failed selection makes every read find nothing
    image.setSectorRange(kTableTrackFirstSector, kTableTrackLastSector);
}

void selectDataDisk(D88Image& image, int disk) {
    image.selectDisk(disk);
    image.setSectorRange(kDataFirstSector, kDataLastSector);
}

RunFound readTableRun(D88Image& image, std::uint8_t* run) {
    selectTableDisk(image);
    // Only bytes kTableStart up to kTableStart + kTableBytes are counted in inWindow.
    return image.readRun(kTableTrack, 0, 0, kTableFirstSector, kTableSectorSizeCode, run,
                         kTableRunBytes, kTableStart, kTableStart + kTableBytes);
}

RunFound readEntryRun(D88Image& image, const FileTableEntry& entry, std::uint8_t* run) {
    selectDataDisk(image, entry.drive);
    // The window runs from entry.offset to the run's end, so the skipped offset bytes are not
    // counted.
    return image.readRun(entry.track, entry.cylinder(), entry.head(), entry.sector, kDataSizeCode,
                         run, entry.runBytes(), entry.offset, entry.runBytes());
}

DataPlace dataPlaceOf(std::int64_t index) {
    DataPlace place;
    place.track = static_cast<int>(index / kDataTrackBytes);
    // Tracks hold 5,120 bytes: index 6,200 gives track 1, sector 2, offset 56.
    place.sector = static_cast<int>(index % kDataTrackBytes / kDataSectorBytes) + kDataFirstSector;
    place.offset = static_cast<int>(index % kDataSectorBytes);
    return place;
}

std::int64_t dataIndexOf(int track, int sector) {
    // Start of a sector only: track 1, sector 2 gives 6,144.
    return std::int64_t{track} * kDataTrackBytes +
           std::int64_t{sector - kDataFirstSector} * kDataSectorBytes;
}
