// Writes a small two-disk demo set whose entries hold readable text, so that
// what d88extract writes out can be opened and checked by eye.
//
//   make_demo_set out.d88
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "core/set_layout.h"
#include "tests/support/d88_builder.h"

using d88test::ExtractSet;

namespace {

constexpr int kTracksPerDisk = 40;

struct DemoEntry {
    int drive;             // 0 = A, 1 = B
    int units;             // size in kilobytes
    int offset;            // where the text starts, counted from the sector the table names
    const char* what;      // a word about the entry, for its text
    bool damaged = false;  // its second sector is left out of the image
};

// Sizes and offsets chosen to show the layouts a set holds: entries inside
// one sector, entries crossing tracks and heads, offsets past the first
// sector, and empty entries.
const DemoEntry kEntries[] = {
    {0, 3, 0, "a loader"},
    {0, 5, 0, "crosses a track"},
    {0, 1, 200, "starts inside its sector"},
    {0, 2, 2048 + 100, "starts two sectors on"},
    {0, 0, 0, "empty, no file"},
    {0, 12, 0, "crosses tracks and heads"},
    {1, 4, 0, "on drive B"},
    {1, 7, 512, "on drive B, offset 512"},
    {0, 8, 0, "more program"},
    {1, 0, 300, "empty, an empty file"},
    {1, 20, 0, "a long one on drive B"},
    {0, 1, 1023, "begins at the last byte of a sector"},
    {0, 30, 0, "the longest on drive A"},
    {1, 2, 5000, "offset past a whole track"},
    {0, 4, 0, "its second sector is missing from the image", true},
};

// Fills `size` bytes at `at` with lines of text that name the entry.
void writeText(std::uint8_t* at, int size, const std::string& header) {
    std::string text = header;
    for (int line = 1; text.size() < static_cast<std::size_t>(size); ++line) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "line %04d of this entry: nothing more to say.\n", line);
        text += buf;
    }
    text.resize(size);
    if (size > 0) text.back() = '\n';
    std::copy(text.begin(), text.end(), at);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.d88\n", argv[0]);
        return 2;
    }
    ExtractSet set(2, kTracksPerDisk);
    // Next free byte of each drive's data; drive A's track 0 holds the table.
    std::size_t cursor[2] = {static_cast<std::size_t>(dataIndexOf(1, kDataFirstSector)),
                             static_cast<std::size_t>(dataIndexOf(0, kDataFirstSector))};
    int number = 0;
    const auto place = [&](const DemoEntry& entry) {
        const std::size_t sectorStart = cursor[entry.drive];  // where the table points
        const std::size_t start = sectorStart + entry.offset;
        const DataPlace at = dataPlaceOf(static_cast<std::int64_t>(sectorStart));
        const int track = at.track;
        const int sector = at.sector;
        const int size = entry.units * kEntryUnitBytes;

        char name[kEntryNameSize];
        formatEntryName(number, entry.drive, name);
        char header[200];
        std::snprintf(header, sizeof header,
                      "This is entry %s of the demo set: %s.\n"
                      "Drive %c, track %d, sector %d, offset %d, %d bytes.\n",
                      name, entry.what, 'A' + entry.drive, track, sector, entry.offset, size);
        writeText(set.data(entry.drive).data() + start, size, header);
        set.setEntry(number, trackCodeOf(entry.drive, track), sector, entry.offset, entry.units);
        if (entry.damaged) {
            // The run goes on past the hole: d88extract reports 3 of 4 KiB found.
            const DataPlace second =
                dataPlaceOf(static_cast<std::int64_t>(sectorStart) + kDataSectorBytes);
            set.removeSector(entry.drive, second.track, second.sector);
        }
        // The next entry starts on a fresh sector.
        cursor[entry.drive] =
            (start + size + kDataSectorBytes - 1) / kDataSectorBytes * kDataSectorBytes;
        ++number;
    };
    for (const DemoEntry& entry : kEntries) place(entry);
    // Then ordinary files of a few kilobytes each, two on drive A for one on B.
    for (int i = 0; i < 32; ++i)
        place(DemoEntry{i % 3 == 2 ? 1 : 0, 1 + i * 5 % 9, 0, "a data file"});
    try {
        d88test::writeFile(argv[1], set.build());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
