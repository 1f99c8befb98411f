/*
 * Builds the benchmark sets in memory and the list of where each entry's bytes lie in them.
 * layOutEntries writes only the table: up to 150 entries of 1 to 9 units, each starting on a
 * sector boundary, first on drive A and then on drive B. makeBenchSet fills both disks' data with
 * seeded pseudo-random bytes. benchEntries lays out the same table again and cuts each entry into
 * contiguous runs at image positions. The seeds are fixed, so both see one and the same layout.
 */
#include "bench/bench_set.h"

#include <algorithm>
#include <cstdio>

#include "core/set_layout.h"

using d88test::ExtractSet;

namespace bench {

namespace {
constexpr int kEntries = 150;

// Deterministic pseudo-random numbers, the same on every run.
struct Random {
    std::uint32_t state;
    // A linear congruential step that returns the upper 16 bits of the new state, so every value
    // lies in 0..65535.
    std::uint32_t next() { return (state = state * 1103515245u + 12345u) >> 16; }
};

// Entries follow one another on drive A (after the table track), then on
// drive B. Only the table is written; the data stays zero.
ExtractSet layOutEntries() {
    ExtractSet set(2, kTracksPerDisk);
    Random random{1};
    int drive = 0;
    // The cursor is a byte index into the current drive's data, starting at track 1's first data
    // sector.
    std::size_t cursor = static_cast<std::size_t>(dataIndexOf(1, kDataFirstSector));
    for (int number = 0; number < kEntries; ++number) {
        // next() % 9 is 0..8, so every entry takes 1 to 9 units.
        const int units = 1 + static_cast<int>(random.next() % 9);
        // Every tenth entry (numbers 9, 19, 29...) starts 512 bytes into its first sector.
        const int offset = number % 10 == 9 ? 512 : 0;
        if (cursor + offset + units * kEntryUnitBytes > set.data(drive).size()) {
            // An entry that fits on neither drive ends the layout, leaving fewer than kEntries
            // entries.
            if (drive == 1) break;
            drive = 1;
            cursor = 0;
        }
        const DataPlace at = dataPlaceOf(static_cast<std::int64_t>(cursor));
        set.setEntry(number, trackCodeOf(drive, at.track), at.sector, offset, units);
        // Rounds the entry's end up to a whole sector, so the next entry starts on a boundary:
        // with offset 0 and one byte past a sector, the cursor moves two sectors.
        cursor += (offset + units * kEntryUnitBytes + kDataSectorBytes - 1) / kDataSectorBytes *
                  kDataSectorBytes;
    }
    return set;
}
}  // namespace

ExtractSet makeBenchSet() {
    ExtractSet set = layOutEntries();
    // A seed of its own, so the data is the same on every run.
    Random random{12345};
    for (int d = 0; d < 2; ++d) {
        for (std::uint8_t& byte : set.data(d)) byte = static_cast<std::uint8_t>(random.next());
    }
    return set;
}

ExtractSet makeCraftedSet() {
    ExtractSet set(2, 2);
    const int dataTracks[][2] = {{0, 1}, {1, 0}, {1, 1}};
    // Disk 0's track 0 is left out, so only the three listed tracks get the 65,000 hidden records.
    for (const auto& [disk, track] : dataTracks) set.hideSectors(disk, track, 65000);
    // Every entry reads one of the three tracks whole: 164 x 5 sector lookups
    // on tracks of 65,005 records.
    for (int number = 0; number < ExtractSet::kEntryCount; ++number) {
        // Entries cycle through the three tracks by number mod 3: entry 0 reads (0,1), 1 reads
        // (1,0), 2 reads (1,1), and 3 reads (0,1) again.
        const auto& [disk, track] = dataTracks[number % 3];
        set.setEntry(number, trackCodeOf(disk, track), kDataFirstSector, 0, kDataSectorsPerTrack);
    }
    Random random{777};
    for (int d = 0; d < 2; ++d) {
        for (std::uint8_t& byte : set.data(d)) byte = static_cast<std::uint8_t>(random.next());
    }
    return set;
}

std::vector<BenchEntry> benchEntries() {
    const ExtractSet set = layOutEntries();
    std::vector<BenchEntry> entries;
    for (int number = 0; number < ExtractSet::kEntryCount; ++number) {
        const ExtractSet::EntryPlace place = set.entryPlace(number);
        // Size 0 marks an entry the layout never set, such as one past where it stopped.
        if (place.size == 0) continue;
        BenchEntry entry;
        char name[kEntryNameSize];
        formatEntryName(number, place.drive, name);
        entry.name = name;
        std::size_t at = place.start;
        for (std::size_t left = place.size; left > 0;) {
            const DataPlace where = dataPlaceOf(static_cast<std::int64_t>(at));
            // Takes the rest of the entry or of the current sector, whichever is smaller: an entry
            // at offset 512 gets a first run of kDataSectorBytes - 512 bytes.
            const std::size_t length =
                std::min(left, static_cast<std::size_t>(kDataSectorBytes - where.offset));
            // Each run's file position is its sector's position in the built image plus the offset
            // within that sector.
            entry.pieces.push_back({set.dataPosition(place.drive, where.track, where.sector) +
                                        static_cast<std::size_t>(where.offset),
                                    length});
            at += length;
            left -= length;
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace bench
