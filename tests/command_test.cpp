// Runs the built command on sets written by the test builder and compares
// what it prints, its exit status and what it leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/extract_command.h"
#include "image/d88_image.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// Splits text at each '\n' into lines without their newlines, and flags any text after the last
// newline. For "a\nb\n" the loop ends with start = 4 = size and gives {"a", "b"}. For "a\nb" it
// gives {"a"} and the check fails. Empty text gives no lines and passes.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "output does not end with a newline";
    return result;
}

// The listing line of an all-zero table entry.
std::string zeroLine(int number) {
    char line[64];
    // An all-zero entry lists under prefix A and Drive=1 whatever its number, which prints as two
    // uppercase hex digits: 163 gives "AA3".
    std::snprintf(line, sizeof line, "A%02X Drive=1 Track=00 Sector=0 Offset=0000 Size=00(000000)",
                  number);
    return line;
}

// Runs the command on `set` and returns its listing, 164 lines.
std::vector<std::string> listingOf(const ExtractSet& set) {
    ScratchDir dir;
    writeFile(dir / "set.d88", set.build());
    const CommandResult result = runD88extract(dir.path(), {"set.d88"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> listing = lines(result.out);
    EXPECT_EQ(listing.size(), 164u);
    // Pads or cuts the listing to 164 lines, so callers can index up to 163 even when the count
    // check above failed.
    listing.resize(164);
    return listing;
}

TEST(CommandLine, SetNamedInJapaneseOpens) {
    ScratchDir dir;
    ExtractSet set(1, 4);
    set.setEntry(0, 1, 1, 0, 1);
    // The name reaches the command as these UTF-8 bytes. The one entry, of size 1, must land as
    // FILES/A00 with nothing on standard error.
    const std::string name =
        "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.d88";  // ディスク.d88
    writeFile(dir / name, set.build());
    const CommandResult result = runD88extract(dir.path(), {name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines(result.out).size(), 164u);
    EXPECT_EQ(dir.list("FILES"), std::vector<std::string>{"A00"});
}

TEST(Listing, PrintsEveryEntryInTheTableFormat) {
    ExtractSet set(2, 12);
    // The expected lines below show how values are listed. A track value of 80 or more lists as
    // Drive=2 with 80 taken off and a B prefix: 90 gives Track=10, and 0xFF gives Track=175. Size
    // counts 1024-byte units, so 10 gives 002800. The offset prints as four lowercase hex digits.
    set.setEntry(0, 2, 1, 0, 5);
    set.setEntry(28, 90, 3, 0x0200, 10);
    set.setEntry(15, 79, 5, 0xFFFF, 0xFF);
    set.setEntry(160, 80, 1, 0, 1);
    set.setEntry(163, 0xFF, 0xFF, 0, 0);
    const std::vector<std::string> listing = listingOf(set);
    EXPECT_EQ(listing[0], "A00 Drive=1 Track=02 Sector=1 Offset=0000 Size=05(001400)");
    EXPECT_EQ(listing[1], zeroLine(1));
    EXPECT_EQ(listing[15], "A0F Drive=1 Track=79 Sector=5 Offset=ffff Size=ff(03fc00)");
    EXPECT_EQ(listing[28], "B1C Drive=2 Track=10 Sector=3 Offset=0200 Size=0a(002800)");
    EXPECT_EQ(listing[160], "BA0 Drive=2 Track=00 Sector=1 Offset=0000 Size=01(000400)");
    EXPECT_EQ(listing[163], "BA3 Drive=2 Track=175 Sector=255 Offset=0000 Size=00(000000)");
}

TEST(Listing, OneDiskSetSkipsDriveB) {
    // With one disk, entry 28's drive-2 line is marked [SKIP], while entry 29 on drive 1 lists
    // plainly even with size 0.
    ExtractSet set(1, 12);
    set.setEntry(28, 90, 3, 0x0200, 10);
    set.setEntry(29, 1, 1, 0, 0);
    const std::vector<std::string> listing = listingOf(set);
    EXPECT_EQ(listing[28], "B1C Drive=2 Track=10 Sector=3 Offset=0200 Size=0a(002800) [SKIP]");
    EXPECT_EQ(listing[29], "A1D Drive=1 Track=01 Sector=1 Offset=0000 Size=00(000000)");
}

TEST(Listing, ImageWithoutATableListsZeroEntriesWithOneNote) {
    const std::string noDisk = "bare.d88: no D88 disk found; every entry lists as zero\n";
    const std::string noTable =
        "bare.d88: the file table could not be read whole; what is missing lists as zero\n";
    // One disk whose track 0 holds only sector 1, so a disk is found but no table sector is.
    Disk noTableSectors{"", 0, {Track{0, {sectorOnTrack(0, 1, 1, pattern(256, 1))}}}, {}};
    const struct {
        const char* what;
        Bytes bytes;
        std::string note;
    } cases[] = {
        {"an empty file", Bytes{}, noDisk},
        {"a text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, noDisk},
        {"a lone disk header", buildD88({Disk{}}), noTable},
        {"track 0 without sectors 2 to 12", buildD88({noTableSectors}), noTable},
    };
    std::string expected;
    // Every case must print exactly these 164 zero lines, numbered 0 to 163.
    for (int number = 0; number < 164; ++number) expected += zeroLine(number) + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "bare.d88", c.bytes);
        const CommandResult result = runD88extract(dir.path(), {"bare.d88"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.note);
        EXPECT_EQ(result.out, expected);
        EXPECT_TRUE(dir.list("FILES").empty());
    }
}

TEST(Listing, TableBehindAMissingSectorIsFoundAndACutTableNoted) {
    ExtractSet set(1, 4);
    set.setEntry(0, 1, 1, 0, 1);
    set.setEntry(163, 2, 3, 0x0100, 2);
    ScratchDir dir;
    // Sector 3 of track 0 lies before the table (sectors 9 to 12).
    {
        Bytes bytes = set.build();
        // A sector's header starts kSectorHeaderSize bytes before its data, and byte 2 of it is R,
        // the sector number. Rewriting R hides the sector from a search by ID.
        const std::size_t sector3 = set.tablePosition(3) - kSectorHeaderSize;
        bytes[sector3 + 2] = 0x63;  // R = 99: sector 3 is gone
        writeFile(dir / "holed.d88", bytes);
        const CommandResult result = runD88extract(dir.path(), {"holed.d88"});
        EXPECT_EQ(result.err, "");
        // Entry 163 still lists, so the table is found by sector number rather than by counting
        // sectors, and the hole before it leaves no note.
        EXPECT_EQ(lines(result.out)[163],
                  "AA3 Drive=1 Track=02 Sector=3 Offset=0100 Size=02(000800)");
    }
    {
        Bytes bytes = set.build();
        bytes[set.tablePosition(12) - kSectorHeaderSize + 2] = 0x63;  // the table's last sector
        writeFile(dir / "cut.d88", bytes);
        const CommandResult result = runD88extract(dir.path(), {"cut.d88"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err,
                  "cut.d88: the file table could not be read whole; what is missing lists as "
                  "zero\n");
        // Entry 0 comes from the table sectors that remain, while entry 163 fell in the lost last
        // sector and lists as zero.
        EXPECT_EQ(lines(result.out)[0],
                  "A00 Drive=1 Track=01 Sector=1 Offset=0000 Size=01(000400)");
        EXPECT_EQ(lines(result.out)[163], zeroLine(163));
    }
}

// --help and --version count only alone (EveryCommand); a file of either
// name is reached as ./--help.
TEST(CommandLine, FileNamedLikeAnOptionIsReachedWithItsFolder) {
    ScratchDir dir;
    writeFile(dir / "--help", ExtractSet(1, 2).build());
    const CommandResult file = runD88extract(dir.path(), {"./--help"});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(lines(file.out).size(), 164u);
    // The run made FILES and nothing else beside the file.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"--help", "FILES"}));
}

TEST(Listing, FilesDirectoryUnlessMinusD) {
    ExtractSet set = filledSet(1, 4);
    set.setEntry(0, 1, 1, 0, 1);
    const struct {
        std::vector<std::string> extra;
        bool makesFiles;
    } cases[] = {{{}, true}, {{"-d"}, false}, {{"-D"}, true}, {{"anything"}, true}};
    for (const auto& c : cases) {
        ScratchDir dir;
        writeFile(dir / "set.d88", set.build());
        std::vector<std::string> args = {"set.d88"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = runD88extract(dir.path(), args);
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> expected = {"set.d88"};
        // FILES or A00 comes before set.d88 in the order dir.list returns.
        expected.insert(expected.begin(), c.makesFiles ? "FILES" : "A00");
        EXPECT_EQ(dir.list(), expected) << (c.extra.empty() ? "" : c.extra[0]);
        EXPECT_EQ(readFile(dir / (c.makesFiles ? "FILES/A00" : "A00")), set.expectedEntry(0));
    }
}

// Runs d88extract in this process with `args`; its status, and what it
// printed on standard error.
int runInProcess(std::vector<std::string> args, std::string* err = nullptr) {
    // A new reader is made for each call, so no reader state carries between runs.
    D88Image image;
    // The program name fills argv[0], so the arguments start at argv[1].
    args.insert(args.begin(), "d88extract");
    std::vector<char*> argv;
    // The pointers point into the strings of args, which this call owns by value and leaves
    // unchanged until it returns. The list ends with a null pointer after argc entries, as a C
    // argv does.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Standard error is captured only around runCommand and is always collected, so the capture is
    // closed even when err is null.
    testing::internal::CaptureStderr();
    const int status = runCommand(static_cast<int>(args.size()), argv.data(), image);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = printed;
    return status;
}

TEST(CommandLine, EachRunInOneProcessStartsClean) {
    ScratchDir dir;
    ExtractSet set(1, 4);
    set.setEntry(163, 1, 1, 0, 1);
    writeFile(dir / "set.d88", set.build());
    writeFile(dir / "empty.d88", Bytes{});
    // Each listing passes "-d", so entries land in the current directory, which the
    // CurrentDirectory below makes dir.
    const auto listing = [&](const char* name) {
        testing::internal::CaptureStdout();
        runInProcess({dir / name, "-d"});
        return lines(testing::internal::GetCapturedStdout());
    };
    CurrentDirectory inside(dir.path());
    // set.d88 fills entry 163. empty.d88, run after it in the same process, must list that entry
    // as zero again.
    EXPECT_EQ(listing("set.d88")[163], "AA3 Drive=1 Track=01 Sector=1 Offset=0000 Size=01(000400)");
    EXPECT_EQ(listing("empty.d88")[163], zeroLine(163));
}

// Run in process, the command leaves the current directory where it was
// whatever FILES is: a link to a folder elsewhere, whose target gets the
// files, or a name where no folder can be made, when the current directory
// gets them.
TEST(CommandLine, InProcessRunLeavesTheCurrentDirectoryWhereItWas) {
    ExtractSet set = filledSet(1, 4);
    set.setEntry(0, 1, 1, 0, 1);
    const struct {
        const char* what;
        std::function<void(const ScratchDir&)> plant;  // at work/FILES
        const char* filesLandIn;
        bool needsLinks;
    } cases[] = {
        {"a link to a folder elsewhere",
         [](const ScratchDir& dir) {
             fs::create_directories(fs::u8path(dir / "elsewhere/target"));
             // The link is relative: from work/FILES, "../elsewhere/target" reaches
             // dir/elsewhere/target.
             fs::create_directory_symlink("../elsewhere/target", fs::u8path(dir / "work/FILES"));
         },
         "elsewhere/target", true},
        {"a plain file", [](const ScratchDir& dir) { writeFile(dir / "work/FILES", Bytes{'k'}); },
         "work", false},
    };
    for (const auto& c : cases) {
        // Cases that need a directory link are skipped where canUsePosixOptions() is false.
        if (c.needsLinks && !canUsePosixOptions()) continue;
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fs::create_directory(fs::u8path(dir / "work"));
        c.plant(dir);
        writeFile(dir / "work/set.d88", set.build());
        {
            CurrentDirectory inside(dir / "work");
            // This is taken after entering work, so the comparison below shows the run put the
            // directory back.
            const fs::path before = fs::current_path();
            testing::internal::CaptureStdout();
            EXPECT_EQ(runInProcess({"set.d88"}), 0);
            EXPECT_EQ(lines(testing::internal::GetCapturedStdout()).size(), 164u);
            EXPECT_EQ(fs::current_path(), before);
        }
        // The entry's bytes must be in the case's folder: the link's target, or work itself.
        EXPECT_EQ(readFile(dir / (std::string(c.filesLandIn) + "/A00")), set.expectedEntry(0));
    }
}

}  // namespace
