// Tracks that share their records. A crafted set may start many tracks in
// one chain of records, or run one track on into another; every command
// still reads it in about one pass over the file. The reader walks tracks
// that meet as one, and finds through such a walk exactly what walking each
// track alone finds. Work is counted in record headers read from the file
// (D88Image::recordsRead()), never in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/extract.h"
#include "core/insert.h"
#include "core/set_map.h"
#include "image/d88_image.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

// Deterministic pseudo-random numbers.
struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// One disk whose 164 tracks start among `records` records laid end to end
// after the disk header: at a record, or now and then inside one's data
// (where its bytes read as other records). `smallCountPercent` of the
// records have a count from 1 to 40, which ends walks at many places, one
// in five hundred 0 and the others 65,535, which ends none; data sizes are
// 0, 16 or 48 bytes of random bytes. IDs carry one of a few cylinders,
// either head, sector numbers 1 to 6, size code 1 or 3, and now and then a
// read-error status.
struct WovenSet {
    Bytes bytes;
    std::vector<std::uint64_t> starts;  // of each track

    WovenSet(std::uint32_t seed, int records, int smallCountPercent) {
        Random random{seed};
        bytes.assign(kDiskHeaderSize, 0);
        std::vector<std::size_t> at;
        for (int i = 0; i < records; ++i) {
            const std::size_t dataSize =
                std::size_t{16} * (random.below(3) == 0 ? 0 : 1 + 2 * random.below(2));
            at.push_back(bytes.size());
            bytes.resize(bytes.size() + kSectorHeaderSize + dataSize);
            std::uint8_t* header = &bytes[at.back()];
            header[0] = static_cast<std::uint8_t>(random.below(4));
            header[1] = static_cast<std::uint8_t>(random.below(2));
            header[2] = static_cast<std::uint8_t>(1 + random.below(6));
            header[3] = random.below(2) == 0 ? 1 : 3;
            const int roll = random.below(1000);
            const int count = roll < 2                            ? 0
                              : roll < 2 + 10 * smallCountPercent ? 1 + random.below(40)
                                                                  : 0xFFFF;
            putLe16(bytes, at.back() + kRecordCountOffset, static_cast<std::uint16_t>(count));
            bytes[at.back() + kStatusOffset] = random.below(8) == 0 ? 0xB0 : 0;
            putLe16(bytes, at.back() + kDataSizeOffset, static_cast<std::uint16_t>(dataSize));
            for (std::size_t d = 0; d < dataSize; ++d) {
                bytes[at.back() + kSectorHeaderSize + d] = static_cast<std::uint8_t>(random.next());
            }
        }
        for (int track = 0; track < kTrackSlots; ++track) {
            const std::size_t record = at[random.below(records)];
            const std::uint64_t start =
                random.below(10) == 0 ? record + kSectorHeaderSize : record;  // inside its data
            starts.push_back(start);
            putLe32(bytes, kTrackTableOffset + 4 * track, static_cast<std::uint32_t>(start));
        }
        putLe32(bytes, kDiskSizeOffset, static_cast<std::uint32_t>(bytes.size()));
    }
};

// The records a walk from `start` reads, each walked alone.
std::vector<std::uint64_t> walkAlone(D88Image& image, std::uint64_t start) {
    std::vector<std::uint64_t> positions;
    image.forEachRecordAt(start, [&](std::uint64_t at, const SectorHeader&) {
        positions.push_back(at);
        return true;
    });
    return positions;
}

struct Collector : RecordVisitor {
    explicit Collector(int walks) : perWalk(walks) {}
    bool record(std::uint64_t at, const SectorHeader&, const RecordWalks& walks) override {
        EXPECT_TRUE(visited.empty() || at > visited.back()) << "each record once, in file order";
        visited.push_back(at);
        int first = -1;
        for (int walk = 0; walk < static_cast<int>(perWalk.size()); ++walk) {
            if (!walks.includes(walk)) continue;
            perWalk[walk].push_back(at);
            if (first < 0) first = walk;
        }
        EXPECT_EQ(walks.first(), first) << at;
        return true;
    }
    std::vector<std::vector<std::uint64_t>> perWalk;
    std::vector<std::uint64_t> visited;
};

TEST(SharedRecords, WalkingTracksTogetherReadsWhatEachWalkAloneReads) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        const WovenSet set(seed, 60 + static_cast<int>(seed % 5) * 40, seed % 3 == 0 ? 10 : 90);
        D88Image image;
        ASSERT_TRUE(image.openMemory(set.bytes.data(), set.bytes.size()));
        Collector together(static_cast<int>(set.starts.size()));
        ASSERT_TRUE(image.forEachRecordOfWalks(set.starts.data(),
                                               static_cast<int>(set.starts.size()), together));
        const std::uint64_t readTogether = image.recordsRead();
        std::vector<std::uint64_t> distinct;
        for (std::size_t walk = 0; walk < set.starts.size(); ++walk) {
            const std::vector<std::uint64_t> alone = walkAlone(image, set.starts[walk]);
            ASSERT_EQ(together.perWalk[walk], alone) << "walk " << walk;
            distinct.insert(distinct.end(), alone.begin(), alone.end());
        }
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(together.visited, distinct);
        // Each record once; besides, a group of walks may read the record
        // (of count 0) it stops at.
        EXPECT_LE(readTogether, distinct.size() + set.starts.size());
    }
}

// A visitor that says stop ends every walk there.
TEST(SharedRecords, AVisitorCanStopTheWalks) {
    const WovenSet set(7, 200, 10);
    D88Image image;
    ASSERT_TRUE(image.openMemory(set.bytes.data(), set.bytes.size()));
    struct StopAtThird : RecordVisitor {
        int seen = 0;
        bool record(std::uint64_t, const SectorHeader&, const RecordWalks&) override {
            return ++seen < 3;
        }
    } stop;
    EXPECT_TRUE(image.forEachRecordOfWalks(set.starts.data(), 164, stop));
    EXPECT_EQ(stop.seen, 3);
}

// What a lookup of sector (t / 2, t % 2, r, n) on track t finds, as the
// first record of that ID that the track's walk reads.
struct Found {
    bool found = false;
    std::uint64_t position = 0;
    int stored = 0;
    int status = 0;
    bool operator==(const Found& o) const {
        return found == o.found && position == o.position && stored == o.stored &&
               status == o.status;
    }
};

Found lookUp(D88Image& image, int track, int r, int n) {
    Found result;
    image.forEachRunPiece(track, track / 2, track % 2, r, n, 64, [&](const RunPiece& piece) {
        result = {piece.found, piece.position, piece.stored, piece.status};
        return false;
    });
    return result;
}

Found expectedLookUp(D88Image& image, std::uint64_t start, int track, int r, int n) {
    Found result;
    image.forEachRecordAt(start, [&](std::uint64_t at, const SectorHeader& header) {
        const SectorId& id = header.id;
        if (id.c != track / 2 || id.h != track % 2 || id.r != r || id.n != n) return true;
        result = {true, at + kSectorHeaderSize, std::min<int>(header.dataSize, 64), header.status};
        return false;
    });
    return result;
}

// Lookups on tracks that share long stretches of records: the first few
// walk their tracks alone, then every track of the disk is indexed in one
// walk, whose tables are allocated once; either way, and without those
// tables, each finds the record a walk of its track alone finds.
TEST(SharedRecords, LookupsFindWhatAWalkOfTheirTrackAloneFinds) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const WovenSet set(seed, 400, 5);
        D88Image alone;
        ASSERT_TRUE(alone.openMemory(set.bytes.data(), set.bytes.size()));
        ASSERT_TRUE(alone.selectDisk(0));
        std::vector<Found> expected;
        std::uint64_t walked = 0;
        for (int n : {3, 1}) {
            for (int track = 0; track < kTrackSlots; ++track) {
                if (n == 3) walked += walkAlone(alone, set.starts[track]).size();
                for (int r = 1; r <= 6; ++r) {
                    expected.push_back(expectedLookUp(alone, set.starts[track], track, r, n));
                }
            }
        }
        for (const bool tables : {true, false}) {
            SCOPED_TRACE(tables ? "with the tables" : "without");
            D88Image image;
            ASSERT_TRUE(image.openMemory(set.bytes.data(), set.bytes.size()));
            ASSERT_TRUE(image.selectDisk(0));
            image.setSectorRange(1, 6);
            std::vector<Found> got(expected.size());
            int allocations;
            {
                AllocationProbe probe(tables ? 0 : 1);
                std::size_t i = 0;
                for (int n : {3, 1}) {
                    for (int track = 0; track < kTrackSlots; ++track) {
                        for (int r = 1; r <= 6; ++r) got[i++] = lookUp(image, track, r, n);
                    }
                }
                allocations = probe.count();
            }
            ASSERT_EQ(got, expected);
            if (!tables) continue;
            EXPECT_EQ(allocations, 2);
            // Two size codes looked up: a pass's worth of single walks, then
            // a walk of all tracks for each; far less than walking each track.
            const std::uint64_t pass = set.bytes.size() / kSectorHeaderSize;
            EXPECT_LE(image.recordsRead(), 4 * pass);
            EXPECT_GT(walked, 8 * pass);
        }
    }
}

// Keeps what an extraction gives, and offers edited files back.
struct MemoryFiles : ExtractSink, EntryFiles, RefusalSink, TextSink {
    std::map<std::string, Bytes> files;
    std::string problems, refusals;
    std::size_t mapBytes = 0;
    void listing(const char*) override {}
    void problem(const char* line) override { problems += line; }
    FileResult put(const char* name, const std::uint8_t* data, std::size_t size) override {
        files[name] = Bytes(data, data + size);
        return {};
    }
    EntryFileStatus check(const char* name) override {
        EntryFileStatus status;
        const auto found = files.find(name);
        if (found == files.end()) return status;
        status.kind = EntryFileStatus::Regular;
        status.length = found->second.size();
        return status;
    }
    long long read(const char* name, std::uint8_t* dst, std::size_t room, const char**) override {
        const Bytes& bytes = files[name];
        const std::size_t length = std::min(room, bytes.size());
        std::copy_n(bytes.begin(), length, dst);
        return static_cast<long long>(length);
    }
    void refusal(const char* line) override { refusals += line; }
    void write(const char*, std::size_t length) override { mapBytes += length; }
};

// Every track of the set starts in one chain of empty records that no
// count ends, so that each walk runs on to the end of the file: walking each
// track alone would read the file some 160 times over. Extraction, the map
// and insertion each read it a few times at most.
TEST(SharedRecords, EveryCommandReadsAnEndlessChainInAFewPasses) {
    const Bytes bytes = endlessChainSet(std::size_t{2} << 20);
    const std::uint64_t pass = bytes.size() / kSectorHeaderSize;

    D88Image extracting;
    ASSERT_TRUE(extracting.openMemory(bytes.data(), bytes.size()));
    MemoryFiles files;
    extractEntries(extracting, readSetTable(extracting, "set.d88", files), files);
    EXPECT_EQ(files.files.size(), 1u);  // track 1 of drive A alone holds its sectors
    ASSERT_EQ(files.files["A00"].size(), 5120u);
    EXPECT_EQ(std::count(files.problems.begin(), files.problems.end(), '\n'), 163);

    D88Image mapping;
    ASSERT_TRUE(mapping.openMemory(bytes.data(), bytes.size()));
    drawSetMap(mapping, "set.d88", files);
    EXPECT_LT(files.mapBytes, std::size_t{1} << 20);

    Bytes set = bytes;
    files.files["A00"][100] ^= 0xFF;
    D88Image original, updated;
    ASSERT_TRUE(original.openMemory(bytes.data(), bytes.size()));
    const InsertResult inserted =
        insertFiles(original, set.data(), set.size(), updated, files, files);
    EXPECT_TRUE(inserted.accepted) << files.refusals;
    EXPECT_EQ(inserted.changedCount, 1);

    // A pass's worth of walks of single tracks, then a walk of all the
    // tracks of each disk (drive A's run on over drive B's records); the
    // map walks them all once more, and insertion reads the new set too.
    EXPECT_LE(extracting.recordsRead(), 3 * pass);
    EXPECT_LE(mapping.recordsRead(), 4 * pass);
    EXPECT_LE(original.recordsRead() + updated.recordsRead(), 7 * pass);
}

}  // namespace
