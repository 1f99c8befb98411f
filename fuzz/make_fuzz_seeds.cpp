// Writes the fuzz target's seed images into a directory.   make_fuzz_seeds DIR
#include <cstdio>
#include <exception>
#include <string>

#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

// A small set in the extractor's layout with a few entries.
Bytes smallSet(int disks) {
    ExtractSet set(disks, 3);
    for (int d = 0; d < disks; ++d) set.data(d) = pattern(set.data(d).size(), 17);
    set.setEntry(0, 1, 1, 0, 2);
    set.setEntry(1, 1, 4, 1500, 3);
    set.setEntry(2, 81, 5, 0, 1);
    set.setEntry(3, 2, 2, 0, 0);
    set.setEntry(4, 2, 3, 100, 0);
    return set.build();
}

// A disk of odd records: sizes that disagree with N, counts of 0, a record
// whose count ends the track early, and tracks stored out of order.
Bytes oddRecords() {
    Track one{1,
              {sectorOnTrack(1, 2, 1, pattern(100, 1)), sectorOnTrack(1, 1, 3, pattern(1024, 2)),
               sectorOnTrack(1, 1, 1, {})}};
    one.records[2].recordCount = 0;
    Track zero{0,
               {sectorOnTrack(0, 1, 1, pattern(256, 3)), sectorOnTrack(0, 2, 1, pattern(256, 4))}};
    zero.records[0].recordCount = 1;
    return buildD88({Disk{"ODD", 0x20, {one, zero}, {}}, Disk{"SECOND", 0, {zero}, {}}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    try {
        writeFile(dir + "/two-disk-set", smallSet(2));
        writeFile(dir + "/one-disk-set", smallSet(1));
        writeFile(dir + "/three-disk-set", smallSet(3));
        writeFile(dir + "/odd-records", oddRecords());
        writeFile(dir + "/empty-header", buildD88({Disk{}}));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
