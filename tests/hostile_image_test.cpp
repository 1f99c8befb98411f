// Damaged and hostile images: each corrupts one thing in a known-good set and
// states what the reader then yields. On every one the command must still
// list all 164 entries with status 0 and leave the image as it was, and
// each goes through the calls the fuzz target makes (fuzz/workout.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "fuzz/workout.h"
#include "image/d88_image.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

constexpr int kTracks = 4;

// Two disks; entry 0 reads track 1 of drive A, entry 1 track 2 of drive B.
ExtractSet goodSet() {
    ExtractSet set(2, kTracks);
    for (int d = 0; d < 2; ++d) set.data(d) = pattern(set.data(d).size(), 40);
    set.setEntry(0, 1, 1, 0, 5);
    set.setEntry(1, 82, 1, 0, 5);
    return set;
}

std::size_t disk1Start(const ExtractSet& set) {
    return set.dataPosition(1, 0, 1) - kSectorHeaderSize - kDiskHeaderSize;
}
std::size_t headerOf(const ExtractSet& set, int disk, int track, int sector) {
    return set.dataPosition(disk, track, sector) - kSectorHeaderSize;
}

struct HostileCase {
    std::string name;
    std::function<void(Bytes&, const ExtractSet&)> damage;
    std::function<void(D88Image&)> expect;  // on the opened image, nothing selected
    std::string expectedErr;                // what the command reports
};

int readOne(D88Image& image, int disk, int track, int r) {
    std::uint8_t buf[1024];
    if (!image.selectDisk(disk)) return -1;
    return image.readSector(track, track / 2, track % 2, r, 3, buf, sizeof buf);
}

const HostileCase kCases[] = {
    {"SizeFieldAllOnes",
     [](Bytes& b, const ExtractSet&) { putLe32(b, kDiskSizeOffset, 0xFFFFFFFFu); },
     [](D88Image& image) {
         EXPECT_EQ(image.diskCount(), 1);  // the next disk would begin past the file's end
         EXPECT_EQ(readOne(image, 0, 1, 1), 1024);
     },
     ""},
    {"TrackOffsetPastTheDisk",
     [](Bytes& b, const ExtractSet&) {
         putLe32(b, kTrackTableOffset + 4, readLe32(&b[kDiskSizeOffset]) + 1);
     },
     [](D88Image& image) { EXPECT_EQ(readOne(image, 0, 1, 1), 0); },
     "A00: no data found; no file written\n"},
    {"TrackOffsetNearTwoGigabytes",
     [](Bytes& b, const ExtractSet&) {
         putLe32(b, kDiskSizeOffset, 0x80000000u);
         putLe32(b, kTrackTableOffset + 4, 0x7FFFFFFFu);
     },
     [](D88Image& image) {
         EXPECT_EQ(image.diskCount(), 1);
         EXPECT_EQ(readOne(image, 0, 1, 1), 0);
         EXPECT_EQ(readOne(image, 0, 2, 1), 1024);
     },
     "A00: no data found; no file written\n"},
    {"RecordCountZeroOnTheTableTrack",
     [](Bytes& b, const ExtractSet&) { putLe16(b, kDiskHeaderSize + kRecordCountOffset, 0); },
     [](D88Image& image) {
         std::uint8_t ids[64];
         ASSERT_TRUE(image.selectDisk(0));
         EXPECT_EQ(image.listSectorIds(0, ids, sizeof ids), 64);  // listing goes on
     },
     "set.d88: the file table could not be read whole; what is missing lists as zero\n"},
    {"RecordCountsOf65535",
     [](Bytes& b, const ExtractSet& set) {
         for (int r = 1; r <= 5; ++r)
             putLe16(b, headerOf(set, 0, 1, r) + kRecordCountOffset, 65535);
     },
     [](D88Image& image) {
         EXPECT_EQ(readOne(image, 0, 1, 4), 1024);
         EXPECT_EQ(readOne(image, 0, 1, 9), 0);  // walks on into later tracks, then the end
     },
     ""},
    {"DataSizePastTheEndOfTheFile",
     [](Bytes& b, const ExtractSet& set) {
         // Sector 4 is stored last on the last track of drive B.
         putLe16(b, headerOf(set, 1, kTracks - 1, 4) + kDataSizeOffset, 0xFFFF);
     },
     [](D88Image& image) {
         std::uint8_t buf[0x10000];
         ASSERT_TRUE(image.selectDisk(1));
         EXPECT_EQ(image.readSector(kTracks - 1, 1, 1, 4, 3, buf, sizeof buf), 1024);
     },
     ""},
    {"CutInsideTheSecondDiskHeader",
     [](Bytes& b, const ExtractSet& set) { b.resize(disk1Start(set) + 100); },
     [](D88Image& image) { EXPECT_EQ(image.diskCount(), 1); },
     ""},  // entry 1 is on drive B of what is now a one-disk file: skipped
    {"CutInsideASectorHeader",
     [](Bytes& b, const ExtractSet& set) { b.resize(headerOf(set, 0, 1, 2) + 8); },
     [](D88Image& image) {
         EXPECT_EQ(readOne(image, 0, 1, 1), 1024);  // stored before the cut
         EXPECT_EQ(readOne(image, 0, 1, 3), 1024);
         EXPECT_EQ(readOne(image, 0, 1, 2), 0);
     },
     // Sectors 1, 3 and 5 are stored before the cut.
     "A00: only 3072 of 5120 bytes found; the rest is zero-filled\n"},
    {"RecordCountsThatDisagree",
     [](Bytes& b, const ExtractSet& set) {
         // Stored order 1, 3, 5, 2, 4: the second record claims a track of 2.
         putLe16(b, headerOf(set, 0, 1, 3) + kRecordCountOffset, 2);
         putLe16(b, headerOf(set, 0, 1, 5) + kRecordCountOffset, 1);
     },
     [](D88Image& image) {
         EXPECT_EQ(readOne(image, 0, 1, 3), 1024);
         EXPECT_EQ(readOne(image, 0, 1, 5), 0);  // the walk ended after the second record
         EXPECT_EQ(readOne(image, 0, 1, 2), 0);
     },
     "A00: only 2048 of 5120 bytes found; the rest is zero-filled\n"},
};

// ctest shows each case by its name rather than by its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileImage : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImage, HasItsDefinedResult) {
    const HostileCase& c = GetParam();
    const ExtractSet set = goodSet();
    Bytes bytes = set.build();
    c.damage(bytes, set);
    ScratchDir dir;
    writeFile(dir / "set.d88", bytes);

    D88Image image;
    ASSERT_TRUE(image.open((dir / "set.d88").c_str()));
    c.expect(image);

    const CommandResult result = runD88extract(dir.path(), {"set.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 164);
    EXPECT_EQ(result.err, c.expectedErr);
    EXPECT_EQ(readFile(dir / "set.d88"), bytes);

    // Every reader operation and the commands' own paths, in process (under
    // the sanitizers in that build); unchanged files put back give the set.
    EXPECT_TRUE(workOutCore(bytes.data(), bytes.size()))
        << "unchanged files put back into the set in memory do not give the same set";
    const std::string path = dir / "set.d88";
    workOutReader(path.c_str());
    CurrentDirectory inside(dir.path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    workOutCommand(path.c_str());
    workOutInsert(path.c_str(), 0x1B);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(, HostileImage, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return param.param.name; });

}  // namespace
