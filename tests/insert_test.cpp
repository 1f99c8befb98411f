// d88insert: entry files put back into a set come out of the new set as
// given, and anything that cannot go back is refused whole, naming why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"
#include "tests/support/memory_core.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// Entries of several shapes: across tracks and heads, with offsets, on
// either drive, and A04 sharing a sector with A03.
ExtractSet sampleSet(int disks = 2) {
    ExtractSet set = filledSet(disks, 8);
    set.setEntry(0, 1, 1, 0, 5);
    set.setEntry(1, 2, 3, 300, 4);
    set.setEntry(2, 81, 5, 0, 3);
    set.setEntry(3, 4, 1, 0, 2);
    set.setEntry(4, 4, 2, 512, 1);  // bytes 1536..2559 of A03's run: shares 512 of them
    set.setEntry(5, 5, 1, 100, 0);
    return set;
}

// Track 0 of `proper` (a set built by ExtractSet), its sixteen table
// sectors as records, for sets laid out by hand around it.
Track tableTrackOf(const Bytes& proper) {
    Track table{0, {}};
    for (int r = 1; r <= 16; ++r) {
        const std::size_t at = ExtractSet::tablePosition(r);
        table.records.push_back(
            sectorOnTrack(0, r, 1, Bytes(proper.begin() + at, proper.begin() + at + 256)));
    }
    return table;
}

// Writes a 16-byte sector record header at `at`: ID, a record count of 1,
// and a data size.
void putRecordHeader(Bytes& bytes, std::size_t at, int c, int h, int r, std::uint16_t dataSize) {
    bytes.at(at) = static_cast<std::uint8_t>(c);
    bytes.at(at + 1) = static_cast<std::uint8_t>(h);
    bytes.at(at + 2) = static_cast<std::uint8_t>(r);
    bytes.at(at + 3) = 3;
    putLe16(bytes, at + kRecordCountOffset, 1);
    putLe16(bytes, at + kDataSizeOffset, dataSize);
}

// A scratch directory holding set.d88 and what the commands make of it.
struct Workspace {
    // Writes the set and extracts it into FILES.
    void extract(const Bytes& image) {
        image_ = image;
        writeFile(dir_ / "set.d88", image);
        const CommandResult result = runD88extract(dir_.path(), {"set.d88"});
        ASSERT_NE(result.status, 1) << result.err;
    }
    CommandResult insert(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"set.d88", "new.d88"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult result = runD88insert(dir_.path(), args);
        EXPECT_EQ(readFile(dir_ / "set.d88"), image_) << "the set was changed";
        std::vector<std::string> names = dir_.list();
        for (const std::string& name : names)
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        return result;
    }
    // Extracts new.d88 into a directory of its own and returns entry `name`.
    Bytes extractedFromNew(const std::string& name) {
        if (!checked_) {
            fs::create_directory(dir_ / "again");
            fs::copy_file(dir_ / "new.d88", dir_ / "again/new.d88");
            runD88extract(dir_ / "again", {"new.d88"});
            checked_ = true;
        }
        return readFile(dir_ / ("again/FILES/" + name));
    }
    void put(const std::string& name, const Bytes& bytes) {
        writeFile(dir_ / ("FILES/" + name), bytes);
    }
    Bytes file(const std::string& name) { return readFile(dir_ / ("FILES/" + name)); }

    ScratchDir dir_;
    Bytes image_;
    bool checked_ = false;
};

TEST(Insert, UnchangedFilesGiveAByteIdenticalSet) {
    const struct {
        const char* what;
        std::function<Bytes()> image;
    } cases[] = {
        {"two disks", [] { return sampleSet().build(); }},
        {"one disk", [] { return sampleSet(1).build(); }},
        {"a set cut short",
         [] {
             ExtractSet set = sampleSet();
             Bytes bytes = set.build();
             bytes.resize(set.dataPosition(0, 2, 4) + 100);
             return bytes;
         }},
        {"a missing first sector",
         [] {
             ExtractSet set = sampleSet();
             set.removeSector(0, 2, 3);
             return set.build();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir / "set.d88", c.image());
        runD88extract(dir.path(), {"set.d88"});
        const CommandResult result = runD88insert(dir.path(), {"set.d88", "new.d88"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "d88insert: no entry file differs from the set; new.d88 is a copy of set.d88\n");
        EXPECT_EQ(readFile(dir / "new.d88"), readFile(dir / "set.d88"));
    }
}

TEST(Insert, EditedFilesComeBackPaddedAndSharersAreListed) {
    Workspace w;
    const ExtractSet set = sampleSet();
    w.extract(set.build());
    Bytes a00 = w.file("A00");
    for (std::size_t i = 0; i < a00.size(); i += 7) a00[i] ^= 0xFF;  // full size, edited
    w.put("A00", a00);
    w.put("B02", Bytes{'s', 'h', 'o', 'r', 't'});  // shorter: zero-padded
    Bytes a03 = w.file("A03");
    a03[1600] ^= 0x55;  // in the part A04 shares...
    Bytes a04 = w.file("A04");
    a04[1600 - 1536] ^= 0x55;  // ...edited the same way there
    w.put("A03", a03);
    w.put("A04", a04);

    const CommandResult result = w.insert();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "A00\nB02\nA03\nA04\n");
    EXPECT_EQ(readFile(w.dir_ / "new.d88").size(), w.image_.size());
    EXPECT_EQ(w.extractedFromNew("A00"), a00);
    Bytes shortPadded(3072, 0);
    std::copy_n("short", 5, shortPadded.begin());
    EXPECT_EQ(w.extractedFromNew("B02"), shortPadded);
    EXPECT_EQ(w.extractedFromNew("A03"), a03);
    EXPECT_EQ(w.extractedFromNew("A04"), a04);
    EXPECT_EQ(w.extractedFromNew("A01"), w.file("A01"));
}

TEST(Insert, MinusDReadsTheCurrentDirectory) {
    ScratchDir dir;
    const ExtractSet set = sampleSet();
    writeFile(dir / "set.d88", set.build());
    runD88extract(dir.path(), {"set.d88", "-d"});
    writeFile(dir / "A01", Bytes(10, 'x'));
    const CommandResult result = runD88insert(dir.path(), {"set.d88", "new.d88", "-d"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "A01\n");
}

// Each refusal: its line, status 2, and no new set (an existing one keeps
// its bytes).
TEST(Insert, RefusalsNameEachEntryAndWriteNothing) {
    const struct {
        const char* what;
        std::function<Bytes(ExtractSet&)> image;  // from sampleSet(), damaged as needed
        std::function<void(Workspace&)> edit;
        std::string err;
    } cases[] = {
        {"a file longer than its entry", [](ExtractSet& s) { return s.build(); },
         [](Workspace& t) { t.put("A03", Bytes(2049, 1)); },
         "A03: 2049 bytes do not fit in an entry of 2048\n"},
        {"drive B of a one-disk set",
         [](ExtractSet& s) {
             ExtractSet one = sampleSet(1);
             s = one;
             return one.build();
         },
         [](Workspace& t) { t.put("B02", Bytes(3, 1)); },
         "B02: the set holds one disk, so drive B's entries cannot be written\n"},
        {"an edit of an entry without its first sector",
         [](ExtractSet& s) {
             s.removeSector(0, 2, 3);
             return s.build();
         },
         [](Workspace& t) {
             Bytes a01 = t.file("A01");
             a01[2000] ^= 1;
             t.put("A01", a01);
         },
         "A01: the entry's first sector is not in the set, so it cannot be written\n"},
        {"an edit where the set holds no sector",
         [](ExtractSet& s) {
             s.removeSector(0, 1, 3);
             return s.build();
         },
         [](Workspace& t) {
             Bytes a00 = t.file("A00");
             a00[2048 + 5] = 'z';
             t.put("A00", a00);
         },
         "A00: byte 2053 of the file falls where the set holds no sector; only zeros can go "
         "there\n"},
        {"sharing entries whose files disagree", [](ExtractSet& s) { return s.build(); },
         [](Workspace& t) {
             Bytes a03 = t.file("A03");
             a03[1600] ^= 0x55;
             t.put("A03", a03);
         },
         // A04, unchanged and later in the table, keeps its bytes over A03's edit.
         "A03: shares bytes of the set with A04, and the two files disagree there\n"},
        {"an edit of bytes shared with an entry that has no file",
         [](ExtractSet& s) { return s.build(); },
         [](Workspace& t) {
             Bytes a03 = t.file("A03");
             a03[1600] ^= 0x55;
             t.put("A03", a03);
             fs::remove(t.dir_ / "FILES/A04");
         },
         "A03: shares bytes of the set with A04, which has no entry file, and would change it\n"},
        {"a run that passes over the same bytes twice, edited in one pass only",
         [](ExtractSet& s) {
             // Track 1's last record claims 1,024 bytes but stores none: its
             // data is track 2's first record, header and all. A00 reads
             // both, so track 2's data comes twice, 16 bytes apart.
             s.setEntry(0, 1, 5, 0, 2);
             Track one{1, {}};
             for (int r = 1; r <= 5; ++r)
                 one.records.push_back(sectorOnTrack(1, r, 3, pattern(1024, r)));
             one.records.back().data.clear();
             one.records.back().dataSize = 1024;
             Track two{2, {}};
             for (int r = 1; r <= 5; ++r)
                 two.records.push_back(sectorOnTrack(2, r, 3, pattern(1024, 16 + r)));
             return buildD88({Disk{"FOLDED", 0, {tableTrackOf(s.build()), one, two}, {}}});
         },
         [](Workspace& t) {
             Bytes a00 = t.file("A00");
             a00[20] ^= 0xFF;  // byte 4 of track 2's first sector, as the first pass reads it
             t.put("A00", a00);
         },
         "A00: its run passes over the same bytes of the set more than once, and the file "
         "disagrees with itself there\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        ExtractSet set = sampleSet();
        w.extract(c.image(set));
        writeFile(w.dir_ / "new.d88", Bytes{'o', 'l', 'd'});
        c.edit(w);
        const CommandResult result = w.insert();
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err + "d88insert: nothing written\n");
        EXPECT_EQ(readFile(w.dir_ / "new.d88"), (Bytes{'o', 'l', 'd'}));
    }
}

TEST(Insert, AllRefusalsAreListedInTableOrder) {
    Workspace w;
    w.extract(sampleSet().build());
    w.put("A05", Bytes(1, 0));
    w.put("A00", Bytes(6000, 0));
    fs::remove(w.dir_ / "FILES/A01");
    fs::create_directory(w.dir_ / "FILES/A01");
    const CommandResult result = w.insert();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "A00: 6000 bytes do not fit in an entry of 5120\n"
              "A01: not a regular file\n"
              "A05: 1 bytes do not fit in an entry of 0\n"
              "d88insert: nothing written\n");
    EXPECT_FALSE(fs::exists(w.dir_ / "new.d88"));
}

// A hostile set whose data record on track 1 claims the bytes that follow
// it, which are the table track's records: editing that entry's table bytes
// is refused.
TEST(Insert, EntryOverTheFileTableIsRefused) {
    Workspace w;
    ExtractSet layout(1, 2);
    layout.setEntry(0, 1, 1, 0, 1);
    Track table = tableTrackOf(layout.build());
    std::rotate(table.records.begin(), table.records.begin() + 8, table.records.end());
    Record claim = sectorOnTrack(1, 1, 3, {});
    claim.dataSize = 1024;  // its data is the next 1,024 bytes: the table's records
    claim.recordCount = 1;
    w.extract(buildD88({Disk{"HOSTILE", 0, {Track{1, {claim}}, table}, {}}}));
    Bytes a00 = w.file("A00");
    ASSERT_EQ(a00.size(), 1024u);
    a00[16 + 0x99 + 4] = 9;  // entry 0's size byte, as A00 sees it
    w.put("A00", a00);
    const CommandResult result = w.insert();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "A00: its bytes fall on the file table and would change it\n"
              "d88insert: nothing written\n");
}

// Sets whose sector data lies over the set's own layout: the edit of an
// entry file would rewrite a disk header or a sector record header, and is
// refused before anything is read back.
TEST(Insert, EditsThatWouldRewriteTheLayoutAreRefused) {
    const struct {
        const char* what;
        std::function<Bytes()> image;
        std::size_t editAt;  // byte of FILES/A00 to change
    } cases[] = {
        {"a track whose data is the low byte of track 0's offset",
         [] {
             ExtractSet set(1, 2);
             set.setEntry(0, 1, 1, 0, 1);
             Bytes bytes = set.build();
             // Track 1's record lies at 0x10 in the disk header: cylinder 0
             // (the name's last byte), head 1, sector 1, one data byte (the
             // disk size's upper half) at 0x20, the track table.
             putLe32(bytes, kTrackTableOffset + 4, 0x10);
             putRecordHeader(bytes, 0x10, 0, 1, 1, 1);
             return bytes;
         },
         0},
        {"a track in the last 16 bytes of table sector 8, whose data is sector 9's header",
         [] {
             ExtractSet set(1, 2);
             set.setEntry(0, 1, 1, 0, 1);
             Bytes bytes = set.build();
             const std::size_t at = ExtractSet::tablePosition(8) + 256 - kSectorHeaderSize;
             putRecordHeader(bytes, at, 0, 1, 1, kSectorHeaderSize);
             putLe32(bytes, kTrackTableOffset + 4, static_cast<std::uint32_t>(at));
             return bytes;
         },
         2},  // sector 9's sector number
        {"a track whose record header lies inside A00's data",
         [] {
             ExtractSet set(1, 3);
             set.setEntry(0, 1, 1, 0, 5);
             set.setEntry(1, 2, 1, 0, 1);
             Bytes& data = set.data(0);
             const std::size_t at = ExtractSet::dataIndex(1, 3);
             putRecordHeader(data, at, 1, 0, 1, 16);
             std::fill_n(data.begin() + at + kSectorHeaderSize, 16, 'x');
             Bytes bytes = set.build();
             putLe32(bytes, kTrackTableOffset + 4 * 2,
                     static_cast<std::uint32_t>(set.dataPosition(0, 1, 3)));
             return bytes;
         },
         2 * 1024 + 2},  // that header's sector number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.extract(c.image());
        // Only A00's file is kept, so no other file would catch the change.
        for (const std::string& name : w.dir_.list("FILES")) {
            if (name != "A00") fs::remove(w.dir_ / ("FILES/" + name));
        }
        Bytes a00 = w.file("A00");
        ASSERT_GT(a00.size(), c.editAt);
        a00[c.editAt] ^= 0x21;
        w.put("A00", a00);
        const CommandResult result = w.insert();
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  "A00: its bytes would change how the set is laid out\n"
                  "d88insert: nothing written\n");
        EXPECT_FALSE(fs::exists(w.dir_ / "new.d88"));
    }
}

// Sixty tracks woven 16 bytes apart: each sector's 1,024 bytes of data
// hold the headers of the tracks after it, and every entry's run (up to 320
// sectors) passes over the same few kilobytes again and again. An edit that
// one pass disagrees with is refused at once, not after a search through
// every other run for every byte.
TEST(Insert, OverlappingTracksAreRefusedInAFewPassesOverTheSet) {
    constexpr int kTracks = 60;
    ExtractSet layout(1, 1);
    layout.setEntry(0, 1, 1, 0, 255);
    for (int number = 1; number < ExtractSet::kEntryCount; ++number)
        layout.setEntry(number, 1 + number % kTracks, 1, 0xFFFF, 255);
    Bytes bytes = layout.build();
    const std::size_t base = bytes.size();  // after the table track
    bytes.resize(base + 5 * 1040 + 16 * kTracks, 0);
    for (std::size_t i = base; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    for (int t = 1; t <= kTracks; ++t) {
        for (int r = 1; r <= 5; ++r) {
            const std::size_t at = base + 16 * (t - 1) + 1040 * (r - 1);
            putRecordHeader(bytes, at, t / 2, t % 2, r, 1024);
            putLe16(bytes, at + kRecordCountOffset, 5);
        }
        putLe32(bytes, kTrackTableOffset + 4 * t, static_cast<std::uint32_t>(base + 16 * (t - 1)));
    }
    putLe32(bytes, kDiskSizeOffset, static_cast<std::uint32_t>(bytes.size()));
    ReaderWork pass;
    MemoryFiles files;
    files.files = extractInMemory(bytes, &pass).files;
    files.files["A00"][984] ^= 0xFF;  // a byte between two rows of headers, read by many sectors
    const InsertRun run = insertInMemory(bytes, files);
    EXPECT_FALSE(run.result.accepted);
    EXPECT_EQ(run.refusals.rfind("A00: shares bytes of the set with ", 0), 0u) << run.refusals;
    // Each entry's run is stepped through a few times: read, put, checked
    // and read back from both sets. A search of every run for each byte
    // would step through the set thousands of times.
    EXPECT_LE(run.work.stepsLocated, 8 * pass.stepsLocated);
}

// Eight disks of 1 MiB, nearly all zeros, whose 164 track slots each start
// at a place of their own. A header of zeros has a record count of 0 and no
// data: a lookup stops there at once, so d88extract reads this set in a
// moment. Checking that an edit leaves every record header alone must not
// cost a walk from each of the 1,312 track starts to the end of the set.
TEST(Insert, ManyTracksOverEmptyRecordsAreCheckedARecordOrTwoEach) {
    constexpr int kDisks = 8;
    constexpr std::size_t kDiskBytes = 1 << 20;
    ExtractSet layout(1, 2);
    layout.setEntry(0, 1, 1, 0, 1);
    Bytes bytes = layout.build();
    const std::size_t built = bytes.size();
    bytes.resize(kDisks * kDiskBytes, 0);
    for (int disk = 0; disk < kDisks; ++disk) {
        const std::size_t base = disk * kDiskBytes;
        const std::size_t first = disk == 0 ? built : base + kDiskHeaderSize;
        if (disk > 0) std::copy_n(bytes.begin(), kDiskHeaderSize, bytes.begin() + base);
        putLe32(bytes, base + kDiskSizeOffset, static_cast<std::uint32_t>(kDiskBytes));
        for (int t = disk == 0 ? 2 : 0; t < kTrackSlots; ++t) {
            putLe32(bytes, base + kTrackTableOffset + 4 * t,
                    static_cast<std::uint32_t>(first - base + 16 * t));
        }
    }
    ReaderWork pass;
    MemoryFiles files;
    files.files = extractInMemory(bytes, &pass).files;
    Bytes& a00 = files.files["A00"];
    a00[0] ^= 0xFF;
    const InsertRun run = insertInMemory(bytes, files);
    EXPECT_TRUE(run.result.accepted) << run.refusals;
    EXPECT_EQ(run.result.changedCount, 1);
    EXPECT_EQ(extractInMemory(run.set).files["A00"], a00);
    // A header of zeros ends a walk at once: a record or two per track
    // start, where a walk to the end of the set would read 65,536 per MiB.
    EXPECT_LE(run.work.recordsRead, 4 * pass.recordsRead + 2 * kDisks * kTrackSlots);
}

// About 51,000 records of 16 data bytes, 1.6 MB, each claiming a track of
// 65,535 records, and 162 tracks starting one record apart in them: every
// walk runs on to the end of the set, over eight million records in all,
// but the set holds only its 51,000, each checked once. It goes through.
TEST(Insert, TracksStartingOneRecordApartAreCheckedOnce) {
    ExtractSet layout(1, 2);
    layout.setEntry(0, 1, 1, 0, 1);
    Bytes bytes = layout.build();
    const std::size_t first = bytes.size();
    constexpr std::size_t kRecords = 51200;
    bytes.resize(first + kRecords * 32, 0);
    for (std::size_t at = first; at < bytes.size(); at += 32) {
        putRecordHeader(bytes, at, 0, 0, 6, 16);
        putLe16(bytes, at + kRecordCountOffset, 0xFFFF);
    }
    for (int t = 2; t < kTrackSlots; ++t) {
        putLe32(bytes, kTrackTableOffset + 4 * t, static_cast<std::uint32_t>(first + 32 * t));
    }
    putLe32(bytes, kDiskSizeOffset, static_cast<std::uint32_t>(bytes.size()));
    Workspace w;
    w.extract(bytes);
    Bytes a00 = w.file("A00");
    a00[0] ^= 0xFF;
    w.put("A00", a00);
    const CommandResult result = w.insert();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "A00\n");
    EXPECT_EQ(w.extractedFromNew("A00"), a00);
}

// Every entry that cannot go back is named in one run, for every reason:
// a refusal found early hides none found later, the layout check goes on
// past its first finding, and no entry's line comes twice.
TEST(Insert, EveryRefusalIsNamedInOneRun) {
    const struct {
        const char* what;
        std::function<Bytes()> image;
        std::function<void(Workspace&)> edit;
        std::string err;
    } cases[] = {
        {"a file too long for its entry, and two sharing entries whose files disagree",
         [] { return sampleSet().build(); },
         [](Workspace& t) {
             t.put("A00", Bytes(6000, 0));
             Bytes a03 = t.file("A03");
             a03[1600] ^= 0x55;  // in the bytes A04 shares
             t.put("A03", a03);
         },
         "A00: 6000 bytes do not fit in an entry of 5120\n"
         "A03: shares bytes of the set with A04, and the two files disagree there\n"},
        {"an entry refused for two reasons, each told once",
         [] {
             ExtractSet set = sampleSet();
             set.setEntry(5, 4, 1, 0, 1);  // A05: the first kilobyte of A03's bytes
             return set.build();
         },
         [](Workspace& t) {
             Bytes a03 = t.file("A03");
             a03[0] ^= 0x55;  // in the bytes A05, unchanged and later, shares
             a03[1] ^= 0x55;
             a03[1600] ^= 0x55;  // in the bytes A04, which has no file, shares
             t.put("A03", a03);
             fs::remove(t.dir_ / "FILES/A04");
         },
         "A03: shares bytes of the set with A05, and the two files disagree there\n"
         "A03: shares bytes of the set with A04, which has no entry file, and would change "
         "it\n"},
        {"two entries whose bytes would rewrite record headers, one of them two",
         [] {
             // Tracks 3 and 4 begin at record headers that lie in the data
             // of A00 (two records) and of A01 (one).
             ExtractSet set(1, 5);
             set.setEntry(0, 1, 1, 0, 5);
             set.setEntry(1, 2, 1, 0, 5);
             Bytes& data = set.data(0);
             const std::size_t inA00 = ExtractSet::dataIndex(1, 3);
             putRecordHeader(data, inA00, 1, 1, 1, 16);
             putLe16(data, inA00 + kRecordCountOffset, 2);
             putRecordHeader(data, inA00 + 32, 1, 1, 2, 16);
             putLe16(data, inA00 + 32 + kRecordCountOffset, 2);
             putRecordHeader(data, ExtractSet::dataIndex(2, 3), 2, 0, 1, 16);
             Bytes bytes = set.build();
             putLe32(bytes, kTrackTableOffset + 4 * 3,
                     static_cast<std::uint32_t>(set.dataPosition(0, 1, 3)));
             putLe32(bytes, kTrackTableOffset + 4 * 4,
                     static_cast<std::uint32_t>(set.dataPosition(0, 2, 3)));
             return bytes;
         },
         [](Workspace& t) {
             Bytes a00 = t.file("A00");
             a00[2 * 1024 + 2] ^= 0x21;       // the first header's sector number
             a00[2 * 1024 + 32 + 2] ^= 0x21;  // the second's
             t.put("A00", a00);
             Bytes a01 = t.file("A01");
             a01[2 * 1024 + 2] ^= 0x21;
             t.put("A01", a01);
         },
         "A00: its bytes would change how the set is laid out\n"
         "A01: its bytes would change how the set is laid out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.extract(c.image());
        c.edit(w);
        const CommandResult result = w.insert();
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err + "d88insert: nothing written\n");
        EXPECT_FALSE(fs::exists(w.dir_ / "new.d88"));
    }
}

TEST(Insert, TheSetIsNeverItsOwnOutput) {
    Workspace w;
    w.extract(sampleSet().build());
    w.put("A00", Bytes(5, 'e'));
    std::vector<std::vector<std::string>> cases = {{"set.d88", "set.d88"},
                                                   {"set.d88", "./set.d88"}};
    if (canUsePosixOptions()) {
        fs::create_symlink("set.d88", w.dir_ / "link.d88");
        cases.push_back({"set.d88", "link.d88"});
    }
    for (const auto& args : cases) {
        const CommandResult result = runD88insert(w.dir_.path(), args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, args[1] +
                                  ": this is the set being read; choose another name for the new "
                                  "set\n");
        EXPECT_EQ(readFile(w.dir_ / "set.d88"), w.image_);
    }
}

TEST(Insert, ASetTooLargeOrANewSetThatCannotBeWrittenFails) {
    Workspace w;
    w.extract(sampleSet().build());
    w.put("A00", Bytes(5, 'e'));
    const CommandResult unwritable = runD88insert(w.dir_.path(), {"set.d88", "none/new.d88"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.err.rfind("none/new.d88: cannot write the new set: ", 0), 0u)
        << unwritable.err;
    EXPECT_EQ(unwritable.out, "");

    writeFile(w.dir_ / "huge.d88", Bytes{});
    fs::resize_file(w.dir_ / "huge.d88", 64u * 1024 * 1024 + 1);  // sparse where it can be
    const CommandResult huge = runD88insert(w.dir_.path(), {"huge.d88", "new.d88"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "huge.d88: the set is over 64 MiB; no set is that large\n");
    EXPECT_FALSE(fs::exists(w.dir_ / "new.d88"));
}

TEST(Insert, NoEntryFilesMakesACopyAndSaysSo) {
    Workspace w;
    writeFile(w.dir_ / "set.d88", sampleSet().build());
    w.image_ = readFile(w.dir_ / "set.d88");
    const CommandResult result = w.insert();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "d88insert: no entry file found in FILES; new.d88 is a copy of set.d88\n");
    EXPECT_EQ(readFile(w.dir_ / "new.d88"), w.image_);
}

}  // namespace
