// The benchmark set: two disks of 82 tracks of five 1,024-byte sectors, with
// about 150 entries filling both, laid out in table order as a real set is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/d88_builder.h"

namespace bench {

constexpr int kTracksPerDisk = 82;

// A run of an entry's bytes that lies contiguously in the image file.
struct Piece {
    std::uint64_t position;
    std::size_t length;
};

struct BenchEntry {
    std::string name;
    std::vector<Piece> pieces;  // in order; their lengths add up to the entry's size
};

d88test::ExtractSet makeBenchSet();
// A small set whose every data track hides its five sectors behind 65,000
// empty records: what a run costs when each track is long to walk.
d88test::ExtractSet makeCraftedSet();
// Where every extracted entry's bytes lie in makeBenchSet().build(); cheap
// to compute, as it lays out the table only.
std::vector<BenchEntry> benchEntries();

}  // namespace bench
