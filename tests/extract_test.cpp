// Runs the command on sets with known contents and compares every entry file
// with the bytes the set holds at the entry's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

class ExtractTest : public ::testing::Test {
  protected:
    // Runs the command on `image` in the scratch directory and checks that
    // the image file is unchanged afterwards.
    CommandResult run(const Bytes& image, std::vector<std::string> extra = {},
                      bool mergeOutput = false) {
        writeFile(dir_ / "set.d88", image);
        std::vector<std::string> args = {"set.d88"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult result = runD88extract(dir_.path(), args, mergeOutput);
        EXPECT_EQ(readFile(dir_ / "set.d88"), image) << "the image was changed";
        return result;
    }
    Bytes file(const std::string& name) { return readFile(dir_ / ("FILES/" + name)); }

    ScratchDir dir_;
};

TEST_F(ExtractTest, WritesEveryEntryFromItsPlaceOnEitherDrive) {
    ExtractSet set = filledSet(2, 12);
    set.setEntry(0, 4, 3, 0, 5);             // track 4 sectors 3-5, track 5 (head 1) sectors 1-2
    set.setEntry(1, 7, 5, 0, 2);             // head 1 of cylinder 3 on to cylinder 4
    set.setEntry(2, 2, 1, 300, 1);           // offset inside the first sector
    set.setEntry(3, 2, 2, 2000, 2);          // offset past the first sector
    set.setEntry(4, 83, 2, 10, 3);           // drive B
    set.setEntry(5, 1, 1, 0, 0);             // size 0: no file
    set.setEntry(6, 1, 1, 100, 0);           // size 0 past a readable sector: an empty file
    set.setEntry(7, 90, 5, 0, 4);            // drive B, across tracks
    set.setEntry(8, 250, 1, 0, 1);           // drive B track 170: no such track
    set.setEntry(163, 80 + 11, 5, 1023, 1);  // drive B, last byte of its last sector
    const CommandResult result = run(set.build());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "B08: no data found; no file written\n"
              "BA3: only 1 of 1024 bytes found; the rest is zero-filled\n");
    EXPECT_EQ(dir_.list("FILES"),
              (std::vector<std::string>{"A00", "A01", "A02", "A03", "A06", "B04", "B07", "BA3"}));
    for (const auto& [number, name] : std::vector<std::pair<int, std::string>>{
             {0, "A00"}, {1, "A01"}, {2, "A02"}, {3, "A03"}, {4, "B04"}, {7, "B07"}}) {
        EXPECT_EQ(file(name), set.expectedEntry(number)) << name;
    }
    EXPECT_TRUE(file("A06").empty());
    // Only the last byte of drive B's data is there; the rest is zero.
    EXPECT_EQ(file("BA3"), set.expectedEntry(163));
}

TEST_F(ExtractTest, OneDiskSetExtractsDriveAOnly) {
    ExtractSet set = filledSet(1, 6);
    set.setEntry(0, 2, 1, 0, 1);
    set.setEntry(1, 82, 1, 0, 1);
    const CommandResult result = run(set.build());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir_.list("FILES"), std::vector<std::string>{"A00"});
    EXPECT_EQ(file("A00"), set.expectedEntry(0));
}

TEST_F(ExtractTest, ThirdDiskIsNeverRead) {
    ExtractSet set = filledSet(3, 4);
    set.setEntry(0, 81, 1, 0, 3);
    run(set.build());
    EXPECT_EQ(file("B00"), set.expectedEntry(0));  // disk 1's bytes, not disk 2's
}

// Sectors the drive read with an error when the disk was dumped: each entry
// that takes bytes from one gets a line, as does the table; the bytes, the
// listing and the status stay what the image holds.
TEST_F(ExtractTest, SectorsReadWithAnErrorAreToldPerEntry) {
    ExtractSet set = filledSet(2, 6);
    set.setEntry(0, 1, 1, 0, 5);
    set.setEntry(1, 2, 1, 1024, 1);  // its run passes sector 1, its bytes lie in sector 2
    set.setEntry(2, 3, 1, 0, 2);
    set.setEntry(3, 82, 1, 0, 1);
    set.setStatus(0, 1, 2, 0xB0);  // data CRC error
    set.setStatus(0, 1, 4, 0xF0);  // no data mark
    set.setStatus(0, 1, 5, 0xB0);
    set.setStatus(0, 2, 1, 0xB0);   // only in A01's offset: not its bytes
    set.setStatus(0, 3, 1, 0x10);   // a deleted-data mark is no error
    set.setStatus(1, 2, 1, 0xA0);   // ID CRC error, on drive B
    set.setStatus(0, 0, 10, 0xB0);  // a table sector
    const CommandResult result = run(set.build(), {}, /*mergeOutput=*/true);
    EXPECT_EQ(result.status, 0);
    const std::string expectedHead =
        "set.d88: 1 of the file table's sectors was read with an error when the disk was dumped "
        "(status B0); the listing may be wrong\n"
        "A00 Drive=1 Track=01 Sector=1 Offset=0000 Size=05(001400)\n"
        "A00: 3 of its sectors were read with an error when the disk was dumped (status B0, "
        "F0); their bytes may be wrong\n"
        "A01 Drive=1 Track=02 Sector=1 Offset=0400 Size=01(000400)\n"
        "A02 Drive=1 Track=03 Sector=1 Offset=0000 Size=02(000800)\n"
        "B03 Drive=2 Track=02 Sector=1 Offset=0000 Size=01(000400)\n"
        "B03: 1 of its sectors was read with an error when the disk was dumped (status A0); "
        "its bytes may be wrong\n";
    EXPECT_EQ(result.out.substr(0, expectedHead.size()), expectedHead);
    for (int number : {0, 1, 2, 3}) {
        const std::string name = (number == 3 ? "B0" : "A0") + std::to_string(number);
        EXPECT_EQ(file(name), set.expectedEntry(number)) << name;
    }
}

// A sector with an error status that gives the entry (or the table) no byte,
// as it stores none or the end of the file cuts its data off, adds nothing
// to the error line: its place is zeros, told by the line about what is
// missing.
TEST_F(ExtractTest, ErrorSectorsCountOnlyWhenTheyGiveBytes) {
    const struct {
        const char* what;
        std::function<Bytes()> image;
        std::string err;
    } cases[] = {
        {"a sector that stores no data",
         [] {
             ExtractSet set = filledSet(1, 2);
             set.setEntry(0, 1, 1, 0, 5);
             set.shortenSector(0, 1, 2, 0);
             set.setStatus(0, 1, 2, 0xB0);
             return set.build();
         },
         "A00: only 4096 of 5120 bytes found; the rest is zero-filled\n"},
        {"a sector whose data the end of the file cuts off",
         [] {
             ExtractSet set = filledSet(1, 2);
             set.setEntry(0, 1, 1, 0, 5);
             set.setStatus(0, 1, 4, 0xB0);  // stored last
             Bytes bytes = set.build();
             bytes.resize(set.dataPosition(0, 1, 4));
             return bytes;
         },
         "A00: only 4096 of 5120 bytes found; the rest is zero-filled\n"},
        {"a sector of which one byte is left",
         [] {
             ExtractSet set = filledSet(1, 2);
             set.setEntry(0, 1, 1, 0, 5);
             set.setStatus(0, 1, 4, 0xB0);
             Bytes bytes = set.build();
             bytes.resize(set.dataPosition(0, 1, 4) + 1);
             return bytes;
         },
         "A00: only 4097 of 5120 bytes found; the rest is zero-filled\n"
         "A00: 1 of its sectors was read with an error when the disk was dumped (status B0); "
         "its bytes may be wrong\n"},
        {"a table sector whose data the end of the file cuts off",
         [] {
             ExtractSet set(1, 1);
             set.setStatus(0, 0, 12, 0xB0);
             Bytes bytes = set.build();
             bytes.resize(ExtractSet::tablePosition(12));
             return bytes;
         },
         "set.d88: the file table could not be read whole; what is missing lists as zero\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult result = run(c.image());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ExtractTest, CutImageZeroFillsAndReportsEachEntry) {
    ExtractSet set = filledSet(1, 12);
    set.setEntry(0, 2, 1, 0, 20);    // a long run first fills the transfer buffer
    set.setEntry(1, 9, 1, 0, 10);    // cut half-way through track 10 sector 1
    set.setEntry(2, 11, 1, 0, 1);    // wholly past the cut
    set.setEntry(3, 9, 1, 6000, 1);  // begins past the last byte found
    set.setEntry(4, 11, 1, 0, 0);    // size 0: nothing to report
    Bytes image = set.build();
    image.resize(set.dataPosition(0, 10, 1) + 512);

    const CommandResult result = run(image, {}, /*mergeOutput=*/true);
    EXPECT_EQ(result.status, 0);
    const std::string expectedHead =
        "A00 Drive=1 Track=02 Sector=1 Offset=0000 Size=14(005000)\n"
        "A01 Drive=1 Track=09 Sector=1 Offset=0000 Size=0a(002800)\n"
        "A01: only 5632 of 10240 bytes found; the rest is zero-filled\n"
        "A02 Drive=1 Track=11 Sector=1 Offset=0000 Size=01(000400)\n"
        "A02: no data found; no file written\n"
        "A03 Drive=1 Track=09 Sector=1 Offset=1770 Size=01(000400)\n"
        "A03: only 0 of 1024 bytes found; the rest is zero-filled\n"
        "A04 Drive=1 Track=11 Sector=1 Offset=0000 Size=00(000000)\n";
    EXPECT_EQ(result.out.substr(0, expectedHead.size()), expectedHead);

    EXPECT_EQ(file("A00"), set.expectedEntry(0));
    // The half sector that arrived stays; the rest is zero, not entry A00's bytes.
    Bytes expected = set.expectedEntry(1);
    std::fill(expected.begin() + 5120 + 512, expected.end(), 0);
    EXPECT_EQ(file("A01"), expected);
    EXPECT_EQ(file("A03"), Bytes(1024, 0));
    EXPECT_EQ(dir_.list("FILES"), (std::vector<std::string>{"A00", "A01", "A03"}));
}

TEST_F(ExtractTest, RecoversEveryByteTheImageHolds) {
    ExtractSet set = filledSet(1, 8);
    set.setEntry(0, 1, 1, 0, 5);  // track 1 without sector 2: 3 to 5 still come out
    set.removeSector(0, 1, 2);
    set.setEntry(1, 2, 1, 0, 2);  // a first sector with half its data
    set.shortenSector(0, 2, 1, 512);
    set.setEntry(2, 3, 2, 0, 1);  // its only sector missing
    set.removeSector(0, 3, 2);
    set.setEntry(3, 3, 2, 1024, 1);  // starts after that hole
    set.setEntry(4, 3, 2, 100, 0);   // size 0 behind a missing first sector: nothing
    const CommandResult result = run(set.build());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "A00: only 4096 of 5120 bytes found; the rest is zero-filled\n"
              "A01: only 1536 of 2048 bytes found; the rest is zero-filled\n"
              "A02: no data found; no file written\n");
    EXPECT_EQ(dir_.list("FILES"), (std::vector<std::string>{"A00", "A01", "A03"}));
    for (const auto& [number, name] :
         std::vector<std::pair<int, std::string>>{{0, "A00"}, {1, "A01"}, {3, "A03"}}) {
        EXPECT_EQ(file(name), set.expectedEntry(number)) << name;
    }
}

TEST_F(ExtractTest, SetFromAPipeComesOutAsFromTheFile) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no /dev/stdin on this platform";
    ExtractSet set = filledSet(2, 8);
    set.setEntry(0, 1, 1, 0, 5);
    set.setEntry(1, 83, 4, 300, 7);
    set.setEntry(2, 5, 1, 0, 3);
    set.removeSector(0, 5, 2);
    const Bytes image = set.build();
    const CommandResult fromFile = run(image, {"-d"});

    ScratchDir piped;
    RunOptions options;
    options.feedStdin = true;
    options.stdinData.assign(image.begin(), image.end());
    const CommandResult fromPipe = runD88extract(piped.path(), {"/dev/stdin", "-d"}, options);
    EXPECT_EQ(fromPipe.status, fromFile.status);
    EXPECT_EQ(fromPipe.out, fromFile.out);
    EXPECT_EQ(fromPipe.err, fromFile.err);
    EXPECT_EQ(piped.list(), (std::vector<std::string>{"A00", "A02", "B01"}));
    for (const std::string& name : piped.list()) {
        EXPECT_EQ(readFile(piped / name), readFile(dir_ / name)) << name;
    }
}

TEST_F(ExtractTest, EndlessStreamIsRefused) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no /dev/zero on this platform";
    const CommandResult result = runD88extract(dir_.path(), {"/dev/zero"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "/dev/zero: the input goes on past 256 MiB; no set is that large\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(dir_.list().empty());
}

TEST_F(ExtractTest, SecondRunOverwritesEarlierFiles) {
    ExtractSet set = filledSet(2, 4);
    set.setEntry(0, 1, 1, 0, 1);
    run(set.build());
    writeFile(dir_ / "FILES/A00", Bytes(5000, 0xEE));
    const CommandResult again = run(set.build());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(file("A00"), set.expectedEntry(0));
}

TEST_F(ExtractTest, UnusableFilesDirectoryFallsBackWithItsReason) {
    ExtractSet set = filledSet(2, 4);
    set.setEntry(0, 1, 1, 0, 1);
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* reason;
    } cases[] = {
        {"a plain file",
         [](const std::string& at) {
             writeFile(at, Bytes{'k', 'e', 'e', 'p'});
         },
         "Not a directory"},
        {"a dangling link", [](const std::string& at) { fs::create_symlink("nowhere", at); },
         "No such file or directory"},
        {"a link loop", [](const std::string& at) { fs::create_symlink("FILES", at); },
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        if (!canUsePosixOptions() && std::string(c.what) != "a plain file") continue;
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        c.plant(dir / "FILES");
        writeFile(dir / "set.d88", set.build());
        const CommandResult result = runD88extract(dir.path(), {"set.d88"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, std::string("FILES: cannot create or enter this directory (") +
                                  c.reason + "); writing the files to the current directory\n");
        EXPECT_EQ(readFile(dir / "A00"), set.expectedEntry(0));
    }
}

// Names in FILES other than entry files: temporary files must never stay.
std::vector<std::string> strays(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        if (name.size() != 3) found.push_back(name);
    }
    return found;
}

TEST_F(ExtractTest, ReplacesWhatStandsAtAnEntrysNameWithoutOpeningIt) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "needs symbolic links and FIFOs";
    ExtractSet set = filledSet(2, 4);
    for (int number = 0; number < 3; ++number) set.setEntry(number, 1, number + 1, 0, 1);
    fs::create_directory(dir_ / "FILES");
    writeFile(dir_ / "victim", Bytes{'m', 'i', 'n', 'e'});
    fs::create_symlink("../victim", dir_ / "FILES/A00");
    ASSERT_TRUE(makeFifo(dir_ / "FILES/A01"));  // opening it would block
    fs::create_symlink("/dev/null", dir_ / "FILES/A02");
    const CommandResult result = run(set.build());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir_ / "victim"), (Bytes{'m', 'i', 'n', 'e'}));
    for (int number = 0; number < 3; ++number) {
        const std::string name = "FILES/A0" + std::to_string(number);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name))) << name;
        EXPECT_EQ(readFile(dir_ / name), set.expectedEntry(number)) << name;
    }
}

TEST_F(ExtractTest, NewFilesGetTheUsualPermissions) {
    ExtractSet set = filledSet(1, 4);
    set.setEntry(0, 1, 1, 0, 1);
    if (!canUsePosixOptions()) GTEST_SKIP() << "no POSIX permission bits here";
    run(set.build());
    const auto permissions = fs::status(dir_ / "FILES/A00").permissions();
    EXPECT_EQ(static_cast<unsigned>(permissions), 0666 & ~fileCreationMask());
}

TEST_F(ExtractTest, FailedRewriteKeepsTheEarlierFiles) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no file-size limit on this platform";
    ExtractSet set = filledSet(2, 4);
    set.setEntry(0, 1, 1, 0, 1);  // 1 KiB: fits under the limit
    set.setEntry(1, 1, 2, 0, 2);  // 2 KiB: does not
    set.setEntry(2, 2, 1, 0, 3);
    run(set.build());
    const Bytes earlier1 = file("A01"), earlier2 = file("A02");

    ExtractSet changed = set;
    for (std::uint8_t& byte : changed.data(0)) byte ^= 0x5A;
    RunOptions limited;
    limited.fileSizeLimit = 1024;
    limited.stdoutPath = "/dev/null";  // the listing is larger than the limit too
    writeFile(dir_ / "set.d88", changed.build());
    const CommandResult result = runD88extract(dir_.path(), {"set.d88"}, limited);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "A01: cannot write the file: File too large; nothing replaced\n"
              "A02: cannot write the file: File too large; nothing replaced\n");
    EXPECT_EQ(file("A00"), changed.expectedEntry(0));
    EXPECT_EQ(file("A01"), earlier1);
    EXPECT_EQ(file("A02"), earlier2);
    EXPECT_EQ(strays(dir_.list("FILES")), std::vector<std::string>{});
}

TEST_F(ExtractTest, DirectoryAtAnEntrysNameIsLeftAlone) {
    ExtractSet set = filledSet(2, 4);
    set.setEntry(0, 1, 1, 0, 1);
    set.setEntry(1, 1, 2, 0, 1);
    fs::create_directories(dir_ / "FILES/A00");
    writeFile(dir_ / "FILES/A00/inside", Bytes{1});
    const CommandResult result = run(set.build());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "A00: cannot create the file: Is a directory\n");
    EXPECT_EQ(readFile(dir_ / "FILES/A00/inside"), Bytes{1});
    EXPECT_EQ(file("A01"), set.expectedEntry(1));
    EXPECT_EQ(dir_.list("FILES"), (std::vector<std::string>{"A00", "A01"}));
}

TEST_F(ExtractTest, TheImageItselfIsNeverAnOutput) {
    ExtractSet set = filledSet(2, 4);
    set.setEntry(0, 1, 1, 0, 1);
    set.setEntry(3, 1, 2, 0, 3);
    const Bytes image = set.build();
    {  // named like an entry, extracted with -d into its own directory
        ScratchDir dir;
        writeFile(dir / "A00", image);
        const CommandResult result = runD88extract(dir.path(), {"A00", "-d"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "A00: this is the image being read; not replaced\n");
        EXPECT_EQ(readFile(dir / "A00"), image);
        EXPECT_EQ(readFile(dir / "A03"), set.expectedEntry(3));
    }
    {  // kept inside FILES under an entry's name
        ScratchDir dir;
        fs::create_directory(dir / "FILES");
        writeFile(dir / "FILES/A03", image);
        const CommandResult result = runD88extract(dir.path(), {"FILES/A03"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "A03: this is the image being read; not replaced\n");
        EXPECT_EQ(readFile(dir / "FILES/A03"), image);
        EXPECT_EQ(readFile(dir / "FILES/A00"), set.expectedEntry(0));
    }
}

}  // namespace
