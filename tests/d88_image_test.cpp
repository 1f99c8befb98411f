// Reader tests on images written by the test builder.
#include "image/d88_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/allocation_probe.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"
#include "tests/support/small_stack.h"

using namespace d88test;

namespace {

class D88ImageTest : public ::testing::Test {
  protected:
    // Writes `bytes` to a file and opens it; the image has no disk selected.
    void openBytes(const Bytes& bytes) {
        writeFile(path_, bytes);
        ASSERT_TRUE(image_.open(path_.c_str()));
    }

    ScratchDir scratch_;
    std::string path_ = scratch_ / "image.d88";
    D88Image image_;
};

// A disk whose track `t` holds sectors 1..count of size code `n`; sector r
// holds `size` bytes of pattern(size, t * 16 + r).
Track plainTrack(int t, int count, int n, std::size_t size) {
    Track track{t, {}};
    for (int r = 1; r <= count; ++r) {
        track.records.push_back(
            sectorOnTrack(t, r, n, pattern(size, static_cast<std::uint8_t>(t * 16 + r))));
    }
    return track;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LittleEndian, AssemblesFromSingleBytes) {
    const std::uint8_t bytes[] = {0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(readLe16(bytes), 0x1234);
    EXPECT_EQ(readLe32(bytes), 0xFFFF1234u);
    EXPECT_EQ(readLe32(bytes + 2), 0xFFFFFFFFu);
}

TEST_F(D88ImageTest, ConstructedImageHasNothingSelected) {
    EXPECT_EQ(image_.diskCount(), 0);
    EXPECT_EQ(image_.currentDisk(), -1);
    EXPECT_EQ(image_.mediaType(), -1);
    EXPECT_STREQ(image_.diskName(), "");
    EXPECT_FALSE(image_.selectDisk(0));
    std::uint8_t buf[256];
    EXPECT_EQ(image_.readSector(0, 0, 0, 1, 1, buf, sizeof buf), 0);
}

TEST_F(D88ImageTest, ScansChainedDisksAndSelectsEach) {
    Disk first{"FIRST", 0x10, {plainTrack(0, 2, 1, 256)}, {}};
    Disk second{"SECOND", 0x20, {plainTrack(3, 2, 3, 1024)}, {}};
    Bytes bytes = buildD88({first, second});
    bytes.resize(bytes.size() + 687, 0xEE);  // trailing bytes too short for a header
    openBytes(bytes);
    ASSERT_EQ(image_.diskCount(), 2);

    ASSERT_TRUE(image_.selectDisk(1));
    EXPECT_EQ(image_.currentDisk(), 1);
    EXPECT_EQ(image_.mediaType(), 0x20);
    EXPECT_STREQ(image_.diskName(), "SECOND");
    std::uint8_t buf[1024];
    ASSERT_EQ(image_.readSector(3, 1, 1, 2, 3, buf, sizeof buf), 1024);
    EXPECT_EQ(Bytes(buf, buf + 1024), pattern(1024, 3 * 16 + 2));

    ASSERT_TRUE(image_.selectDisk(0));
    EXPECT_STREQ(image_.diskName(), "FIRST");
    ASSERT_EQ(image_.readSector(0, 0, 0, 2, 1, buf, 256), 256);
    EXPECT_EQ(Bytes(buf, buf + 256), pattern(256, 2));
    EXPECT_EQ(image_.readSector(3, 1, 1, 2, 3, buf, sizeof buf), 0);  // that track is disk 1's

    // A failed selection leaves no disk selected and nothing readable.
    EXPECT_FALSE(image_.selectDisk(2));
    EXPECT_FALSE(image_.selectDisk(-1));
    EXPECT_EQ(image_.currentDisk(), -1);
    EXPECT_EQ(image_.mediaType(), -1);
    EXPECT_STREQ(image_.diskName(), "");
    EXPECT_EQ(image_.readSector(0, 0, 0, 2, 1, buf, 256), 0);
}

TEST_F(D88ImageTest, DiskNameIsAtMostSixteenBytes) {
    openBytes(buildD88({Disk{"ABCDEFGHIJKLMNOPQ", 0, {}, {}}, Disk{"ABC", 0, {}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    EXPECT_STREQ(image_.diskName(), "ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(image_.selectDisk(1));
    EXPECT_STREQ(image_.diskName(), "ABC");
}

TEST_F(D88ImageTest, FileShorterThanAHeaderHasNoDisks) {
    openBytes(Bytes(687, 0));
    EXPECT_EQ(image_.diskCount(), 0);
    EXPECT_FALSE(image_.selectDisk(0));
}

TEST_F(D88ImageTest, ScanStopsAtSixtyFourDisks) {
    // A size field of 0 makes every slot repeat the first disk.
    openBytes(buildD88({Disk{"ZERO", 0, {plainTrack(0, 1, 1, 256)}, 0u}}));
    EXPECT_EQ(image_.diskCount(), 64);
    ASSERT_TRUE(image_.selectDisk(63));
    EXPECT_STREQ(image_.diskName(), "ZERO");

    std::vector<Disk> many(65, Disk{"D", 0, {}, {}});
    many[64].name = "LAST";
    openBytes(buildD88(many));
    EXPECT_EQ(image_.diskCount(), 64);
    EXPECT_FALSE(image_.selectDisk(64));
}

// What a reader that holds no set reports, however it came to hold none.
void expectNothingOpen(D88Image& image) {
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_EQ(image.currentDisk(), -1);
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_STREQ(image.diskName(), "");
    EXPECT_FALSE(image.selectDisk(0));
    std::uint8_t buf[256];
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 1, buf, sizeof buf), 0);
    EXPECT_EQ(image.listSectorIds(0, buf, sizeof buf), 0);
}

Bytes oneDiskSet() {
    return buildD88({Disk{"SET", 0x20, {plainTrack(0, 1, 1, 256)}, {}}});
}

// Each failed open follows a set that was open with a disk selected: none of
// it may linger.
TEST_F(D88ImageTest, OpenFailuresLeaveTheReaderClosed) {
    const std::string missing = scratch_ / "absent.d88";
    const struct {
        const char* what;
        const char* path;
    } cases[] = {
        {"a missing file", missing.c_str()},
        {"a directory", scratch_.path().c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openBytes(oneDiskSet());
        ASSERT_TRUE(image_.selectDisk(0));
        EXPECT_FALSE(image_.open(c.path));
        EXPECT_EQ(image_.openError(), OpenError::CannotOpen);
        expectNothingOpen(image_);
    }
}

// close() and open(nullptr) are the same: the set goes and nothing failed.
TEST_F(D88ImageTest, CloseDropsTheSet) {
    openBytes(oneDiskSet());
    ASSERT_TRUE(image_.selectDisk(0));
    image_.close();
    expectNothingOpen(image_);
    EXPECT_EQ(image_.openError(), OpenError::None);
    image_.close();  // closing a closed reader changes nothing
    expectNothingOpen(image_);

    openBytes(oneDiskSet());
    ASSERT_TRUE(image_.selectDisk(0));
    EXPECT_TRUE(image_.open(nullptr));
    expectNothingOpen(image_);
    EXPECT_EQ(image_.openError(), OpenError::None);

    openBytes(oneDiskSet());  // and it opens again as new
    ASSERT_TRUE(image_.selectDisk(0));
    EXPECT_STREQ(image_.diskName(), "SET");
}

static_assert(sizeof(D88Image) <= 64 * 1024, "a reader must fit on any stack");

// A reader that is a local variable on a thread of 1 MiB of stack, what a
// Windows thread gets, reads a set.
struct StackReading {
    std::string path;
    bool opened = false;
    int disks = 0;
    RunFound found;
    Bytes bytes;
};

void readOnThisStack(void* argument) {
    StackReading& reading = *static_cast<StackReading*>(argument);
    D88Image image;
    reading.opened = image.open(reading.path.c_str());
    reading.disks = image.diskCount();
    if (!reading.opened || !image.selectDisk(1)) return;
    image.setSectorRange(1, 5);
    std::uint8_t buf[3 * 1024];
    reading.found = image.readRun(2, 1, 0, 4, 3, buf, sizeof buf, 0, sizeof buf);
    reading.bytes.assign(buf, buf + sizeof buf);
}

TEST_F(D88ImageTest, ReadsASetAsALocalOnAOneMebibyteStack) {
    Disk first{"A", 0, {plainTrack(0, 5, 3, 1024)}, {}};
    Disk second{"B", 0, {plainTrack(2, 5, 3, 1024), plainTrack(3, 5, 3, 1024)}, {}};
    writeFile(path_, buildD88({first, second}));
    StackReading reading;
    reading.path = path_;
    ASSERT_TRUE(runOnStackOf(1 << 20, readOnThisStack, &reading));
    EXPECT_TRUE(reading.opened);
    EXPECT_EQ(reading.disks, 2);
    EXPECT_EQ(reading.found.inRun, 3 * 1024);
    EXPECT_EQ(reading.bytes, concat({pattern(1024, 2 * 16 + 4), pattern(1024, 2 * 16 + 5),
                                     pattern(1024, 3 * 16 + 1)}));
}

// An open allocates a few blocks, once; reading allocates nothing, however
// many sectors it finds or misses.
TEST_F(D88ImageTest, AllocatesOnOpenOnly) {
    const Bytes bytes = buildD88({Disk{"A", 0, {plainTrack(0, 16, 1, 256)}, {}},
                                  Disk{"B", 0, {plainTrack(0, 5, 3, 1024)}, {}}});
    writeFile(path_, bytes);
    std::uint8_t buf[8192];
    const auto readAll = [&] {
        for (int disk = 0; disk < 2; ++disk) {
            image_.selectDisk(disk);
            image_.setSectorRange(1, 16);
            for (int track = 0; track < 4; ++track) {
                image_.readRun(track, track / 2, track % 2, 1, disk == 0 ? 1 : 3, buf, sizeof buf,
                               0, sizeof buf);
                image_.listSectorIds(track, buf, sizeof buf);
            }
        }
    };
    AllocationProbe probe;
    ASSERT_TRUE(image_.open(path_.c_str()));
    const int onOpen = probe.count();
    probe.restart();
    readAll();
    readAll();
    const int onReads = probe.count();
    probe.restart();
    ASSERT_TRUE(image_.openMemory(bytes.data(), bytes.size()));
    const int onOpenMemory = probe.count();
    probe.restart();
    readAll();
    image_.close();
    const int afterwards = probe.count();

    EXPECT_EQ(onOpen, 2);  // the block cache and the track indexes' sector lists
    EXPECT_EQ(onReads, 0);
    EXPECT_EQ(onOpenMemory, 1);  // no block cache
    EXPECT_EQ(afterwards, 0);
}

// Each allocation of an open can fail; the open then fails as any other
// does, and no earlier set lingers.
TEST_F(D88ImageTest, OpenWithoutMemoryLeavesTheReaderClosed) {
    const Bytes bytes = oneDiskSet();
    writeFile(path_, bytes);
    const struct {
        const char* what;
        bool memory;
        int failAt;
    } cases[] = {
        {"file, its block cache", false, 1},
        {"file, its track indexes", false, 2},
        {"memory, its track indexes", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(image_.open(path_.c_str()));
        ASSERT_TRUE(image_.selectDisk(0));
        bool opened;
        {
            AllocationProbe probe(c.failAt);
            opened = c.memory ? image_.openMemory(bytes.data(), bytes.size())
                              : image_.open(path_.c_str());
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(image_.openError(), OpenError::OutOfMemory);
        EXPECT_EQ(image_.openErrorNumber(), ENOMEM);
        expectNothingOpen(image_);
    }
}

// One track with hand-made records, for the rules of the sector walk.
class SectorWalkTest : public D88ImageTest {
  protected:
    void openTrack(const std::vector<Record>& records, int trackIndex = 4) {
        openBytes(buildD88({Disk{"WALK", 0, {Track{trackIndex, records}}, {}}}));
        ASSERT_TRUE(image_.selectDisk(0));
    }
    int read(int r, int n = 1, int max = 256, int c = 2, int h = 0, int track = 4) {
        std::memset(buf_, 0xAA, sizeof buf_);
        return image_.readSector(track, c, h, r, n, buf_, max);
    }
    std::uint8_t buf_[512];
};

TEST_F(SectorWalkTest, MatchesAllFourIdBytesInStoredOrder) {
    openTrack({sectorOnTrack(4, 3, 1, pattern(256, 30)), sectorOnTrack(4, 1, 2, pattern(512, 10)),
               sectorOnTrack(4, 1, 1, pattern(256, 11))});
    ASSERT_EQ(read(1), 256);  // the N=2 sector numbered 1 is passed over
    EXPECT_EQ(Bytes(buf_, buf_ + 256), pattern(256, 11));
    EXPECT_EQ(read(3), 256);
    EXPECT_EQ(read(1, 2, 512), 512);
    EXPECT_EQ(read(2), 0);
    EXPECT_EQ(read(1, 1, 256, /*c=*/3), 0);
    EXPECT_EQ(read(1, 1, 256, 2, /*h=*/1), 0);
}

TEST_F(SectorWalkTest, CopiesAtMostMax) {
    openTrack({sectorOnTrack(4, 1, 1, pattern(256, 0))});
    ASSERT_EQ(read(1, 1, 100), 100);
    EXPECT_EQ(Bytes(buf_, buf_ + 100), pattern(100, 0));
    EXPECT_EQ(buf_[100], 0xAA);
    EXPECT_EQ(read(1, 1, 0), 0);
    EXPECT_EQ(read(1, 1, -5), 0);
}

TEST_F(SectorWalkTest, EmptySectorReadsAsMissing) {
    openTrack({sectorOnTrack(4, 1, 1, {})});
    EXPECT_EQ(read(1), 0);
}

TEST_F(SectorWalkTest, RecordCountOfZeroEndsTheTrack) {
    Record first = sectorOnTrack(4, 1, 1, pattern(256, 0));
    first.recordCount = 0;
    openTrack({first, sectorOnTrack(4, 2, 1, pattern(256, 0))});
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(read(2), 0);
}

TEST_F(SectorWalkTest, WalkEndsAfterTheCountedRecords) {
    // The third record lies past the count of 2 the first two claim.
    std::vector<Record> records = plainTrack(4, 3, 1, 256).records;
    for (Record& record : records) record.recordCount = 2;
    openTrack(records);
    EXPECT_EQ(read(2), 256);
    EXPECT_EQ(read(3), 0);
}

TEST_F(SectorWalkTest, CountBelowItsOwnPositionDoesNotEndTheWalk) {
    std::vector<Record> records = plainTrack(4, 3, 1, 256).records;
    records[1].recordCount = 1;  // position 1 is never count - 1 = 0
    records[2].recordCount = 1;
    openTrack(records);
    EXPECT_EQ(read(3), 256);
    EXPECT_EQ(read(9), 0);  // ends at the end of the file
}

TEST_F(SectorWalkTest, UnusableTracksReadNothing) {
    openTrack({sectorOnTrack(4, 1, 1, pattern(256, 0))});
    EXPECT_EQ(read(1, 1, 256, 2, 0, /*track=*/3), 0);    // absent: offset 0
    EXPECT_EQ(read(1, 1, 256, 2, 0, /*track=*/164), 0);  // past the table
    EXPECT_EQ(read(1, 1, 256, 2, 0, /*track=*/-1), 0);

    Bytes bytes =
        buildD88({Disk{"BIG", 0, {Track{4, {sectorOnTrack(4, 1, 1, pattern(256, 0))}}}, {}}});
    putLe32(bytes, kDiskSizeOffset, static_cast<std::uint32_t>(readLe32(&bytes[0x20 + 16]) - 1));
    openBytes(bytes);
    ASSERT_TRUE(image_.selectDisk(0));
    EXPECT_EQ(read(1), 0);  // track offset beyond the disk size
}

TEST_F(SectorWalkTest, DataCutShortByTheEndOfFileCountsWhatArrived) {
    Bytes bytes =
        buildD88({Disk{"CUT", 0, {Track{4, {sectorOnTrack(4, 1, 1, pattern(256, 7))}}}, {}}});
    bytes.resize(bytes.size() - 56);
    openBytes(bytes);
    ASSERT_TRUE(image_.selectDisk(0));
    ASSERT_EQ(read(1), 200);
    EXPECT_EQ(Bytes(buf_, buf_ + 200), pattern(200, 7));
    EXPECT_EQ(buf_[200], 0xAA);
}

class ReadSectorsTest : public D88ImageTest {
  protected:
    std::uint8_t buf_[8192] = {};
};

TEST_F(ReadSectorsTest, TableReadStaysOnTrackZero) {
    openBytes(buildD88({Disk{"T", 0, {plainTrack(0, 16, 1, 256), plainTrack(1, 16, 1, 256)}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    image_.setSectorRange(1, 16);
    ASSERT_EQ(image_.readSectors(0, 0, 0, 2, 1, buf_, 2816), 2816);
    Bytes expected;
    for (int r = 2; r <= 12; ++r) {
        const Bytes sector = pattern(256, static_cast<std::uint8_t>(r));
        expected.insert(expected.end(), sector.begin(), sector.end());
    }
    EXPECT_EQ(Bytes(buf_, buf_ + 2816), expected);
}

TEST_F(ReadSectorsTest, StepsFromLastSectorToFirstOfNextTrack) {
    // Tracks 6, 7, 8: head 0 to head 1 on cylinder 3, then head 1 to cylinder 4 head 0.
    openBytes(buildD88(
        {Disk{"X",
              0,
              {plainTrack(8, 5, 3, 1024), plainTrack(6, 5, 3, 1024), plainTrack(7, 5, 3, 1024)},
              {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    image_.setSectorRange(1, 5);
    ASSERT_EQ(image_.readSectors(6, 3, 0, 5, 3, buf_, 2048), 2048);
    EXPECT_EQ(Bytes(buf_ + 1024, buf_ + 2048), pattern(1024, 7 * 16 + 1));
    ASSERT_EQ(image_.readSectors(7, 3, 1, 5, 3, buf_, 3000), 3000);
    EXPECT_EQ(Bytes(buf_ + 1024, buf_ + 2048), pattern(1024, 8 * 16 + 1));
    EXPECT_EQ(Bytes(buf_ + 2048, buf_ + 3000), pattern(952, 8 * 16 + 2));
    EXPECT_EQ(image_.readSectors(6, 3, 0, 1, 3, buf_, 0), 0);
}

TEST_F(ReadSectorsTest, StopsAtTheFirstShortStep) {
    Track track = plainTrack(2, 3, 3, 1024);
    track.records[1].data.resize(512);  // sector 2 holds only half its data
    openBytes(buildD88({Disk{"S", 0, {track}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    image_.setSectorRange(1, 5);
    EXPECT_EQ(image_.readSectors(2, 1, 0, 1, 3, buf_, 2500), 1024);
    EXPECT_EQ(image_.readSectors(2, 1, 0, 2, 3, buf_, 500), 500);  // a short request is whole
    EXPECT_EQ(image_.readSectors(2, 1, 0, 9, 3, buf_, 10), 0);
}

TEST_F(ReadSectorsTest, StartAboveTheRangeNeverWraps) {
    openBytes(buildD88({Disk{"W", 0, {plainTrack(0, 8, 1, 256), plainTrack(1, 8, 1, 256)}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    image_.setSectorRange(1, 5);
    // Sectors 6, 7, 8 follow one another; there is no sector 9 to go on with.
    EXPECT_EQ(image_.readSectors(0, 0, 0, 6, 1, buf_, 4096), 768);
}

TEST_F(ReadSectorsTest, RunStepsOnPastMissingAndShortSectors) {
    // Track 2: sector 2 missing, sector 4 half there; track 3 whole.
    Track two = plainTrack(2, 5, 3, 1024);
    two.records.erase(two.records.begin() + 1);
    two.records[2].data.resize(512);  // sector 4
    openBytes(buildD88({Disk{"H", 0, {two, plainTrack(3, 5, 3, 1024)}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    image_.setSectorRange(1, 5);
    std::memset(buf_, 0xAA, sizeof buf_);
    const RunFound found = image_.readRun(2, 1, 0, 1, 3, buf_, 6500, 1000, 6000);
    EXPECT_EQ(found.inRun, 1024 + 1024 + 512 + 1024 + 1024 + 356);
    // Window 1000..6000: 24 of sector 1, none of 2, all of 3, half of 4, all
    // of 5, 880 of track 3's sector 1.
    EXPECT_EQ(found.inWindow, 24 + 1024 + 512 + 1024 + 880);
    Bytes expected;
    const auto add = [&](const Bytes& bytes) {
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    add(pattern(1024, 2 * 16 + 1));
    add(Bytes(1024, 0));
    add(pattern(1024, 2 * 16 + 3));
    add(pattern(512, 2 * 16 + 4));
    add(Bytes(512, 0));
    add(pattern(1024, 2 * 16 + 5));
    add(pattern(1024, 3 * 16 + 1));
    add(pattern(356, 3 * 16 + 2));
    EXPECT_EQ(Bytes(buf_, buf_ + 6500), expected);
    EXPECT_EQ(buf_[6500], 0xAA);  // nothing past the run
    // readSectors keeps its rule: the whole steps before the first short one.
    EXPECT_EQ(image_.readSectors(2, 1, 0, 1, 3, buf_, 6500), 1024);
    // A run whose every sector is missing finds nothing and is all zero.
    EXPECT_EQ(image_.readRun(2, 1, 0, 9, 3, buf_, 3000, 0, 3000).inRun, 0);
    EXPECT_EQ(Bytes(buf_, buf_ + 3000), Bytes(3000, 0));
}

// A track of more sector numbers than a track index keeps inline, with a
// second record of one ID that must never be found, read across many such
// tracks in turn so that full tables are taken over and given back.
TEST_F(ReadSectorsTest, CrowdedTracksReadLikeAWalk) {
    std::vector<Track> tracks;
    for (int t = 0; t < 20; ++t) {
        Track track{t, {}};
        for (int r = 200; r >= 1; r -= 3) {
            track.records.push_back(
                sectorOnTrack(t, r, 0, pattern(128, static_cast<std::uint8_t>(t + r))));
        }
        track.records.push_back(sectorOnTrack(t, 200, 0, pattern(128, 0xEE)));  // never found
        tracks.push_back(track);
    }
    openBytes(buildD88({Disk{"CROWD", 0, tracks, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    for (int round = 0; round < 2; ++round) {
        for (int t = 0; t < 20; ++t) {
            for (int r = 1; r <= 200; ++r) {
                const int got = image_.readSector(t, t / 2, t % 2, r, 0, buf_, 128);
                if ((200 - r) % 3 != 0) {
                    ASSERT_EQ(got, 0) << t << " " << r;
                    continue;
                }
                ASSERT_EQ(got, 128) << t << " " << r;
                ASSERT_EQ(Bytes(buf_, buf_ + 128), pattern(128, static_cast<std::uint8_t>(t + r)));
            }
        }
    }
}

// Sector statuses on a track: normal, deleted data, data CRC error, ID CRC
// error, and a sector (4) missing from the image.
TEST_F(ReadSectorsTest, RunPiecesCarryTheStatusOfTheirSector) {
    Track track = plainTrack(2, 5, 1, 256);
    track.records.erase(track.records.begin() + 3);
    track.records[1].status = 0x10;
    track.records[2].status = 0xB0;
    track.records[3].status = 0xA0;  // sector 5
    openBytes(buildD88({Disk{"S", 0, {track}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    image_.setSectorRange(1, 5);
    std::vector<int> statuses;
    std::vector<bool> found;
    image_.forEachRunPiece(2, 1, 0, 1, 1, 5 * 256, [&](const RunPiece& piece) {
        statuses.push_back(piece.status);
        found.push_back(piece.found);
        return true;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0x00, 0x10, 0xB0, 0, 0xA0}));
    EXPECT_EQ(found, (std::vector<bool>{true, true, true, false, true}));
    std::vector<bool> errors;
    for (int status : statuses) errors.push_back(isReadErrorStatus(status));
    EXPECT_EQ(errors, (std::vector<bool>{false, false, true, false, true}));
    // The data of a sector read with an error is read as stored.
    EXPECT_EQ(image_.readSector(2, 1, 0, 3, 1, buf_, 256), 256);
    EXPECT_EQ(Bytes(buf_, buf_ + 256), pattern(256, 2 * 16 + 3));
}

// Crowded tracks whose records carry statuses, read by a reader whose full
// tables could be allocated and by one whose could not: the second finds
// every sector where the first does, with the same status.
TEST_F(ReadSectorsTest, CrowdedTracksReadAlikeWithoutFullTables) {
    std::vector<Track> tracks;
    for (int t = 0; t < 3; ++t) {
        Track track{t, {}};
        for (int r = 99; r >= 1; r -= 2) {
            Record record = sectorOnTrack(t, r, 0, pattern(128, static_cast<std::uint8_t>(t + r)));
            record.status = static_cast<std::uint8_t>(r % 4 == 1 ? 0xB0 : 0);
            track.records.push_back(record);
        }
        Record again = sectorOnTrack(t, 1, 0, pattern(128, 0xEE));  // never found
        again.status = 0xF0;
        track.records.push_back(again);
        tracks.push_back(track);
    }
    openBytes(buildD88({Disk{"CROWD", 0, tracks, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    D88Image without;
    {
        AllocationProbe probe(3);  // the block cache, the sector lists, then the full tables
        ASSERT_TRUE(without.open(path_.c_str()));
        ASSERT_TRUE(without.selectDisk(0));
        std::uint8_t first[128];
        EXPECT_EQ(without.readSector(0, 0, 0, 1, 0, first, 128), 128);
        EXPECT_EQ(probe.count(), 3);
    }
    const auto piece = [](D88Image& image, int t, int r) {
        RunPiece found;
        image.forEachRunPiece(t, t / 2, t % 2, r, 0, 128, [&](const RunPiece& p) {
            found = p;
            return false;
        });
        return found;
    };
    for (int t = 0; t < 3; ++t) {
        for (int r = 0; r <= 101; ++r) {
            const bool stored = r % 2 == 1 && r < 100;
            const RunPiece expected = piece(image_, t, r);
            const RunPiece got = piece(without, t, r);
            ASSERT_EQ(expected.found, stored) << t << " " << r;
            EXPECT_EQ(expected.status, stored && r % 4 == 1 ? 0xB0 : 0) << t << " " << r;
            ASSERT_EQ(got.found, expected.found) << t << " " << r;
            EXPECT_EQ(got.position, expected.position) << t << " " << r;
            EXPECT_EQ(got.stored, expected.stored) << t << " " << r;
            EXPECT_EQ(got.status, expected.status) << t << " " << r;
        }
    }
}

class SectorListTest : public D88ImageTest {
  protected:
    void SetUp() override {
        Track sixteen = plainTrack(0, 16, 1, 256);
        std::reverse(sixteen.records.begin(), sixteen.records.end());  // stored 16 down to 1
        openBytes(buildD88({Disk{"L", 0, {sixteen, plainTrack(1, 5, 3, 1024)}, {}}}));
        ASSERT_TRUE(image_.selectDisk(0));
        std::memset(buf_, 0xAA, sizeof buf_);
    }
    std::uint8_t buf_[80];
};

TEST_F(SectorListTest, ListsIdsInStoredOrder) {
    ASSERT_EQ(image_.listSectorIds(0, buf_, sizeof buf_), 64);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Bytes(buf_ + 4 * i, buf_ + 4 * i + 4), (Bytes{0, 0, std::uint8_t(16 - i), 1}));
    }
    EXPECT_EQ(buf_[64], 0xAA);
}

TEST_F(SectorListTest, NeverWritesPastLen) {
    EXPECT_EQ(image_.listSectorIds(1, buf_, 8), 8);
    EXPECT_EQ(Bytes(buf_, buf_ + 8), (Bytes{0, 1, 1, 3, 0, 1, 2, 3}));
    std::memset(buf_, 0xAA, sizeof buf_);
    EXPECT_EQ(image_.listSectorIds(1, buf_, 6), 4);
    EXPECT_EQ(buf_[4], 0xAA);
    EXPECT_EQ(image_.listSectorIds(1, buf_, 3), 0);
    EXPECT_EQ(image_.listSectorIds(1, buf_, -4), 0);
}

TEST_F(SectorListTest, UnreadableTracksListNothing) {
    for (int track : {2, 164, -1}) {
        EXPECT_EQ(image_.listSectorIds(track, buf_, sizeof buf_), 0) << track;
    }
    EXPECT_EQ(buf_[0], 0xAA);
}

TEST_F(D88ImageTest, SectorListGoesOnPastARecordCountOfZero) {
    Track track = plainTrack(0, 3, 1, 16);
    for (Record& record : track.records) record.recordCount = 0;
    openBytes(buildD88({Disk{"Z", 0, {track}, {}}}));
    ASSERT_TRUE(image_.selectDisk(0));
    std::uint8_t buf[64];
    EXPECT_EQ(image_.listSectorIds(0, buf, sizeof buf), 12);  // ends where the file does
    EXPECT_EQ(image_.readSector(0, 0, 0, 1, 1, buf, 16), 0);
}

// Headers and track offsets beyond 2 GiB and 4 GiB, in a sparse file.
TEST_F(D88ImageTest, ReachesDisksPastTwoAndFourGigabytes) {
    const Bytes small = buildD88({Disk{"NEAR", 0, {plainTrack(0, 1, 1, 256)}, {}}});
    const std::uint32_t sizes[] = {0x80000100u, 0x90000000u};  // disk 1 at 2 GiB+, disk 2 at 4 GiB+
    Bytes first = small;
    putLe32(first, kDiskSizeOffset, sizes[0]);
    Bytes second = buildD88({Disk{"PAST2G", 0, {plainTrack(0, 1, 1, 256)}, {}}});
    putLe32(second, kDiskSizeOffset, sizes[1]);
    const Bytes third = buildD88({Disk{"PAST4G", 0, {plainTrack(0, 1, 1, 256)}, {}}});
    // Disk 2 keeps a track far inside itself, near 2^31 from its start.
    Bytes far = third;
    putLe32(far, kDiskSizeOffset, 0x80000000u + 4096);
    putLe32(far, kTrackTableOffset + 4, 0x80000000u);

    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const auto put = [&](std::uint64_t at, const Bytes& bytes) {
        return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 &&
               std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    };
    const std::uint64_t disk2 = std::uint64_t{sizes[0]} + sizes[1];
    const Bytes trackOne =
        concat({Bytes{0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, pattern(256, 99)});
    const bool written = put(0, first) && put(sizes[0], second) && put(disk2, far) &&
                         put(disk2 + 0x80000000u, trackOne);
    ASSERT_EQ(std::fclose(file), 0);
    if (!written) GTEST_SKIP() << "no room for a sparse 6 GiB file here";

    ASSERT_TRUE(image_.open(path_.c_str()));
    ASSERT_EQ(image_.diskCount(), 3);
    std::uint8_t buf[256];
    for (int disk = 0; disk < 3; ++disk) {
        ASSERT_TRUE(image_.selectDisk(disk));
        ASSERT_EQ(image_.readSector(0, 0, 0, 1, 1, buf, 256), 256) << disk;
        EXPECT_EQ(Bytes(buf, buf + 256), pattern(256, 1)) << disk;
    }
    EXPECT_STREQ(image_.diskName(), "PAST4G");
    ASSERT_EQ(image_.readSector(1, 0, 1, 1, 1, buf, 256), 256);
    EXPECT_EQ(Bytes(buf, buf + 256), pattern(256, 99));
}

// Real images written by other tools, where this checkout has them.
TEST(SampleImages, EveryTrackReadsWhole) {
    const std::string dir = std::string(D88_SOURCE_DIR) + "/../shared/samples/";
    const char* names[] = {"CPM_Format_2D_turboCPM_X1turbo.d88", "HuBASIC_Format_2D.d88",
                           "SOS_TEST.d88"};
    std::FILE* probe = std::fopen((dir + names[0]).c_str(), "rb");
    if (probe == nullptr) GTEST_SKIP() << "sample images not present";
    std::fclose(probe);
    for (const char* name : names) {
        D88Image image;
        ASSERT_TRUE(image.open((dir + name).c_str())) << name;
        ASSERT_EQ(image.diskCount(), 1) << name;
        ASSERT_TRUE(image.selectDisk(0));
        image.setSectorRange(1, 16);
        std::uint8_t track[16 * 256];
        for (int t = 0; t < 80; ++t) {
            EXPECT_EQ(image.readSectors(t, t / 2, t % 2, 1, 1, track, sizeof track), 4096)
                << name << " track " << t;
        }
    }
}

}  // namespace
