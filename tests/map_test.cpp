// The map of a set: which sectors its cells show and in what state, that
// the document is well-formed XML, that it agrees with what d88extract
// writes, and the d88map command around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/set_map.h"
#include "image/d88_image.h"
#include "platform/platform.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

// Collects everything drawSetMap writes into one string, so an in-process map can be searched or
// compared byte for byte with what the d88map command prints.
class StringSink : public TextSink {
  public:
    // Appends exactly `length` bytes, so bytes that are not UTF-8 and embedded NULs reach the test
    // unchanged.
    void write(const char* text, std::size_t length) override { text_.append(text, length); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Draws the map of the set held in `bytes`, in process.
std::string drawMap(const Bytes& bytes, const char* name = "set.d88") {
    D88Image image;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void; when
    // opening fails the map is still drawn and returned.
    EXPECT_TRUE(image.openMemory(bytes.data(), bytes.size()));
    StringSink sink;
    // The decoder passed here is what turns Shift-JIS disk names into UTF-8; the DiskName cases
    // below check its output through the drawn document.
    drawSetMap(image, name, sink, shiftJisCharacter);  // as d88map draws it
    return sink.text();
}

// One cell as the document shows it.
struct MapCell {
    int disk = -1, track = -1, r = -1;
    std::string state, entries, title;
};

std::string attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return "<none>";
    const std::size_t from = at + key.size();
    // With no closing quote, find gives npos and the value runs to the end of the tag text.
    return tag.substr(from, tag.find('"', from) - from);
}

// Every cell of the document, in document order.
std::vector<MapCell> cellsOf(const std::string& svg) {
    std::vector<MapCell> cells;
    // Each match of the cell group's opening text starts one cell; the tag text stops before the
    // first '>', so attribute values must not contain '>'.
    for (std::size_t at = 0; (at = svg.find("<g class=\"cell\"", at)) != std::string::npos;) {
        const std::size_t tagEnd = svg.find('>', at);
        const std::string tag = svg.substr(at, tagEnd - at);
        MapCell cell;
        cell.disk = std::stoi(attribute(tag, "data-disk"));
        cell.track = std::stoi(attribute(tag, "data-track"));
        cell.r = std::stoi(attribute(tag, "data-r"));
        cell.state = attribute(tag, "data-state");
        cell.entries = attribute(tag, "data-entries");
        // Adding 7 skips the "<title>" tag itself; the first title after the cell's tag is taken
        // as that cell's title.
        const std::size_t titleStart = svg.find("<title>", tagEnd) + 7;
        cell.title = svg.substr(titleStart, svg.find("</title>", titleStart) - titleStart);
        cells.push_back(cell);
        // Resuming at the tag's end keeps the same opening from being found twice.
        at = tagEnd;
    }
    return cells;
}

// Linear search returning the first cell with these numbers; the pointer stays valid only while
// `cells` does.
const MapCell* findCell(const std::vector<MapCell>& cells, int disk, int track, int r) {
    for (const MapCell& cell : cells) {
        if (cell.disk == disk && cell.track == track && cell.r == r) return &cell;
    }
    return nullptr;
}

// Where a sector record's status byte lies in a built set.
std::size_t statusAt(const ExtractSet& set, int disk, int track, int sector) {
    // Track 0 of the first disk holds the file table, whose records sit at positions given by
    // tablePosition rather than dataPosition.
    const std::uint64_t data = disk == 0 && track == 0 ? ExtractSet::tablePosition(sector)
                                                       : set.dataPosition(disk, track, sector);
    // Steps back from the start of the data to the record's header, then forward to the status
    // byte within it.
    return static_cast<std::size_t>(data) - kSectorHeaderSize + SectorHeader::kStatusOffset;
}

// A status byte written into the built image after build, which is how read errors are simulated.
struct StatusPatch {
    int disk, track, sector;
    std::uint8_t status;
};

// `entries` is the space-separated list of entry names the cell must show, such as "A00 A01", or
// "" for none.
struct ExpectedCell {
    int disk, track, r;
    const char* state;
    const char* entries;
};

// `arrange` edits the set before it is built; only the cells listed in `expected` are checked, all
// others may be anything.
struct StateCase {
    std::string name;
    int disks;
    std::function<void(ExtractSet&)> arrange;
    std::vector<StatusPatch> statuses;
    std::vector<ExpectedCell> expected;
};

// Every case starts from filledSet(disks, 6): data tracks 1 to 5 of five 1024-byte sectors and
// track 0 of sixteen 256-byte sectors. Example: offset 2048 skips sectors 1 and 2, so the entry
// first shows in sector 3; an entry at track 5 sector 5 that needs two sectors runs into track 6,
// which this disk does not have, so that cell is drawn as missing.
const StateCase kStateCases[] = {
    {"AnEntryAloneIsEntryAndTheRestOfItsTrackFree",
     1,
     [](ExtractSet& s) { s.setEntry(0, 2, 1, 0, 1); },
     {},
     {{0, 2, 1, "entry", "A00"}, {0, 2, 2, "free", ""}, {0, 2, 5, "free", ""}}},
    {"TwoEntriesInOneSectorAreSharedAndListedBoth",
     1,
     [](ExtractSet& s) {
         // Entry 0 covers sectors 1 and 2; entry 1 starts halfway into sector 2 and runs into
         // sector 3, so sector 2 holds both and is shared.
         s.setEntry(0, 2, 1, 0, 2);
         s.setEntry(1, 2, 2, 512, 1);
     },
     {},
     {{0, 2, 1, "entry", "A00"}, {0, 2, 2, "shared", "A00 A01"}, {0, 2, 3, "entry", "A01"}}},
    {"BytesAnOffsetSkipsAreNotTheEntrys",
     1,
     [](ExtractSet& s) { s.setEntry(0, 2, 1, 2048, 1); },
     {},
     {{0, 2, 1, "free", ""}, {0, 2, 2, "free", ""}, {0, 2, 3, "entry", "A00"}}},
    {"ARemovedSectorAnEntryNeedsIsMissing",
     1,
     [](ExtractSet& s) {
         s.setEntry(0, 3, 1, 0, 3);
         s.removeSector(0, 3, 2);
     },
     {},
     {{0, 3, 1, "entry", "A00"}, {0, 3, 2, "missing", "A00"}, {0, 3, 3, "entry", "A00"}}},
    {"ASectorShortOfAnEntrysBytesIsMissing",
     1,
     [](ExtractSet& s) {
         s.setEntry(0, 3, 1, 0, 1);
         s.shortenSector(0, 3, 1, 512);
     },
     {},
     {{0, 3, 1, "missing", "A00"}}},
    {"ASectorShortOnlyPastAnEntrysBytesIsNotMissing",
     1,
     [](ExtractSet& s) {
         s.setEntry(0, 3, 1, 512, 1);  // its bytes end halfway into sector 2
         s.shortenSector(0, 3, 2, 512);
     },
     {},
     {{0, 3, 2, "entry", "A00"}}},
    {"ARemovedSectorNobodyNeedsIsNotDrawn",
     1,
     [](ExtractSet& s) { s.removeSector(0, 3, 2); },
     {},
     {{0, 3, 1, "free", ""}, {0, 3, 3, "free", ""}}},
    {"ATrackPastTheDiskIsDrawnMissingWhereAnEntryNeedsIt",
     1,
     [](ExtractSet& s) { s.setEntry(0, 5, 5, 0, 2); },
     {},
     {{0, 5, 5, "entry", "A00"}, {0, 6, 1, "missing", "A00"}}},
    {"TheTableIsSectorsTwoToTwelveOfTrackZero",
     1,
     [](ExtractSet&) {},
     {},
     {{0, 0, 1, "free", ""},
      {0, 0, 2, "table", ""},
      {0, 0, 12, "table", ""},
      {0, 0, 13, "free", ""},
      {0, 0, 16, "free", ""}}},
    {"AnEntrysSectorWithStatusB0IsError",
     1,
     [](ExtractSet& s) { s.setEntry(0, 2, 1, 0, 1); },
     {{0, 2, 1, 0xB0}},
     {{0, 2, 1, "error", "A00"}}},
    {"AFreeSectorWithStatusE0IsError",
     1,
     [](ExtractSet&) {},
     {{0, 2, 4, 0xE0}},
     {{0, 2, 4, "error", ""}}},
    {"StatusZeroAndDeletedDataAreNoErrors",
     1,
     [](ExtractSet& s) { s.setEntry(0, 2, 1, 0, 1); },
     {{0, 2, 1, 0x10}, {0, 2, 2, 0x00}},
     {{0, 2, 1, "entry", "A00"}, {0, 2, 2, "free", ""}}},
    {"MissingOutranksError",
     1,
     [](ExtractSet& s) {
         // The order of states is fixed by the cases here: missing outranks error, and error
         // outranks table.
         s.setEntry(0, 2, 1, 0, 1);
         s.shortenSector(0, 2, 1, 100);
     },
     {{0, 2, 1, 0xB0}},
     {{0, 2, 1, "missing", "A00"}}},
    {"ErrorOutranksTable", 1, [](ExtractSet&) {}, {{0, 0, 9, 0xB0}}, {{0, 0, 9, "error", ""}}},
    {"AnEntryOnDriveBIsOnDiskOne",
     2,
     [](ExtractSet& s) { s.setEntry(0, 81, 2, 0, 1); },
     {},
     {{1, 1, 2, "entry", "B00"}, {1, 0, 1, "free", ""}}},
    {"ARunAboveTheSectorRangeCountsOnPastSector255",
     1,
     [](ExtractSet& s) { s.setEntry(0, 2, 254, 0, 3); },
     {},
     {{0, 2, 254, "missing", "A00"},
      {0, 2, 255, "missing", "A00"},
      {0, 2, 256, "missing", "A00"},
      {0, 2, 5, "free", ""}}},
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

class CellState : public ::testing::TestWithParam<StateCase> {};

// Entry names are the drive letter and the entry number, so entry 0 at track 81 of a two-disk set
// is B00 on disk 1, track 1.
TEST_P(CellState, IsDrawnAsExpected) {
    const StateCase& c = GetParam();
    ExtractSet set = filledSet(c.disks, 6);
    c.arrange(set);
    // Status patches come after build because the status bytes exist only in the built image;
    // bytes.at throws if a position lies outside it.
    Bytes bytes = set.build();
    for (const StatusPatch& patch : c.statuses) {
        bytes.at(statusAt(set, patch.disk, patch.track, patch.sector)) = patch.status;
    }
    const std::vector<MapCell> cells = cellsOf(drawMap(bytes));
    for (const ExpectedCell& expected : c.expected) {
        SCOPED_TRACE("disk " + std::to_string(expected.disk) + " track " +
                     std::to_string(expected.track) + " sector " + std::to_string(expected.r));
        const MapCell* cell = findCell(cells, expected.disk, expected.track, expected.r);
        // ASSERT so that a cell that is not drawn stops this case before it is dereferenced.
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->state, expected.state);
        EXPECT_EQ(cell->entries, expected.entries);
    }
}

// The empty prefix leaves each test named after its case, which gtest accepts only because the
// names are letters and digits.
INSTANTIATE_TEST_SUITE_P(, CellState, ::testing::ValuesIn(kStateCases),
                         [](const auto& param) { return param.param.name; });

TEST(SetMap, CellsRunByTrackThenSectorNumberWithTheirIdInTheTitle) {
    // Three tracks: track 0 with 16 table-track sectors, and tracks 1 and 2 with five sectors
    // each.
    ExtractSet set = filledSet(1, 3);
    set.setEntry(0, 1, 4, 100, 2);
    // A removed sector that no entry needs gets no cell, so track 2 lists 1, 3, 4, 5.
    set.removeSector(0, 2, 2);
    const std::vector<MapCell> cells = cellsOf(drawMap(set.build()));
    std::vector<std::string> seen;
    for (const MapCell& cell : cells) {
        seen.push_back(std::to_string(cell.disk) + "/" + std::to_string(cell.track) + "/" +
                       std::to_string(cell.r));
    }
    std::vector<std::string> expected;
    // Cells follow sector numbers, not the stored order, which for data tracks is 1, 3, 5, 2, 4.
    for (int r = 1; r <= 16; ++r) expected.push_back("0/0/" + std::to_string(r));
    for (int r = 1; r <= 5; ++r) expected.push_back("0/1/" + std::to_string(r));
    for (int r : {1, 3, 4, 5}) expected.push_back("0/2/" + std::to_string(r));
    EXPECT_EQ(seen, expected);

    const MapCell* first = findCell(cells, 0, 1, 4);
    ASSERT_NE(first, nullptr);
    // Track 1 is cylinder 0, head 1; the last line shows the C, H, R and N fields of the sector ID
    // as stored.
    EXPECT_EQ(first->title,
              "A00; A00 begins here\ndrive A, track 1 (cylinder 0, head 1), sector 4\n"
              "stored as C 0 H 1 R 4 N 3, 1024 bytes");
    // Starting 100 bytes into sector 4, two sectors' worth leave 924 bytes in sector 4 and 1024 in
    // sector 5, so the last 100 land in track 2's sector 1.
    const MapCell* spill = findCell(cells, 0, 2, 1);  // 100 bytes of the next track
    ASSERT_NE(spill, nullptr);
    EXPECT_EQ(spill->entries, "A00");
}

TEST(SetMap, TitlesSayWhatIsWrong) {
    ExtractSet set = filledSet(1, 4);
    set.setEntry(0, 2, 1, 0, 2);
    set.removeSector(0, 2, 2);
    set.setEntry(1, 3, 1, 0, 1);
    // Track 3 is cylinder 1, head 1; a stored length of 1000 is less than the 1024 bytes entry A01
    // needs.
    set.shortenSector(0, 3, 1, 1000);
    set.setEntry(2, 0, 2, 0, 1);  // a data sector on the table track, whose sectors are 256 bytes
    Bytes bytes = set.build();
    bytes.at(statusAt(set, 0, 2, 1)) = 0xB0;
    const std::vector<MapCell> cells = cellsOf(drawMap(bytes));
    // Titles are checked by substring, so one cell can be checked against several of its lines, as
    // sector 2 of track 0 is.
    const struct {
        int track, r;
        const char* says;
    } cases[] = {
        {2, 1, "\nread error when dumped: status 0xB0"},
        {2, 2, "\nnot in the image"},
        {3, 1, "stored as C 1 H 1 R 1 N 3, 1000 bytes\nshort of the bytes needed here"},
        {0, 2, "file table; A02"},
        {0, 2, "stored as C 0 H 0 R 2 N 1, 256 bytes\nnot under the sector ID needed here"},
    };
    for (const auto& c : cases) {
        const MapCell* cell = findCell(cells, 0, c.track, c.r);
        ASSERT_NE(cell, nullptr);
        EXPECT_NE(cell->title.find(c.says), std::string::npos) << cell->title;
    }
}

TEST(SetMap, EntriesThatAreNotExtractedAreNowhere) {
    ExtractSet set = filledSet(1, 4);
    // Tracks from 80 up are drive B's, and a one-disk set has no drive B, so this entry is
    // skipped.
    set.setEntry(0, 82, 1, 0, 1);   // drive B of a one-disk set: skipped
    set.setEntry(1, 2, 1, 0, 0);    // size 0
    set.setEntry(2, 2, 2, 300, 0);  // size 0 past a readable sector: an empty file, no bytes
    const std::string svg = drawMap(set.build());
    for (const MapCell& cell : cellsOf(svg)) {
        EXPECT_EQ(cell.disk, 0);
        EXPECT_EQ(cell.entries, "");
    }
    // The names must not show up anywhere in the document, titles and labels included, not only in
    // cells.
    for (const char* name : {"B00", "A01", "A02"}) {
        EXPECT_EQ(svg.find(name), std::string::npos) << name;
    }
}

TEST(SetMap, MissingTableSectorIsMissing) {
    ExtractSet set = filledSet(1, 2);
    // The full set is built only to copy its table records out of it.
    Bytes full = set.build();
    // The same set with sector 5 of the table track left out.
    std::vector<Disk> disks(1);
    disks[0].name = "TABLE";
    Track table{0, {}};
    for (int r = 1; r <= 16; ++r) {
        if (r == 5) continue;
        const std::size_t at = static_cast<std::size_t>(ExtractSet::tablePosition(r));
        // Each table record is copied whole, 256 bytes, and stored again under size code 1; only
        // track 0 exists in the rebuilt disk.
        table.records.push_back(
            sectorOnTrack(0, r, 1, Bytes(full.begin() + at, full.begin() + at + 256)));
    }
    disks[0].tracks.push_back(table);
    const std::vector<MapCell> cells = cellsOf(drawMap(buildD88(disks)));
    ASSERT_NE(findCell(cells, 0, 0, 5), nullptr);
    // The table needs sector 5, so its absence is missing; sector 6 is still table, and sector 1
    // is not part of the table and stays free.
    EXPECT_EQ(findCell(cells, 0, 0, 5)->state, "missing");
    EXPECT_EQ(findCell(cells, 0, 0, 6)->state, "table");
    EXPECT_EQ(findCell(cells, 0, 0, 1)->state, "free");
}

TEST(SetMap, NoDiskDrawsNoCellButAWholeDocument) {
    const std::string svg = drawMap(Bytes(100, 'x'), "notes.txt");
    EXPECT_TRUE(cellsOf(svg).empty());
    EXPECT_NE(svg.find("no D88 disk found"), std::string::npos);
    // The last seven characters must be the closing svg tag and a newline, so even a map with no
    // disk is a complete document.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(SetMap, NamesAreEscaped) {
    std::vector<Disk> disks(1);
    // Markup characters and a control byte; the expected text below shows the five XML entities
    // and the control byte drawn as '?'.
    disks[0].name = "a<b&\"c'\x01";
    disks[0].tracks.push_back(Track{1, {sectorOnTrack(1, 1, 3, Bytes(1024, 0))}});
    // A set name in Japanese, with markup and a byte that is no UTF-8.
    const std::string name = "<\xe3\x83\x87&\xff>.d88";
    // The set name is drawn from UTF-8: the valid three-byte character stays as it is while the
    // lone 0xFF byte becomes '?'.
    const std::string svg = drawMap(buildD88(disks), name.c_str());
    EXPECT_NE(svg.find("disk 0: a&lt;b&amp;&quot;c&apos;?</text>"), std::string::npos);
    EXPECT_NE(svg.find("<title>Map of &lt;\xe3\x83\x87&amp;?&gt;.d88</title>"), std::string::npos);
}

// Disk names are Shift-JIS, shown in UTF-8 as the system's code page 932
// decodes them; what does not decode is U+FFFD.
struct DiskNameCase {
    const char* name;
    std::string shiftJis;
    std::string shown;
};
// EF BF BD is U+FFFD in UTF-8. A lead byte whose next byte cannot follow it is replaced alone and
// the next byte is kept; a pair with no character gives one U+FFFD and its ASCII second byte shown
// again.
const DiskNameCase kDiskNameCases[] = {
    {"AsciiStaysAsItIs", "GAME DISK 1", "GAME DISK 1"},
    {"KatakanaInTwoBytesDecode", "\x83\x51\x81\x5B\x83\x80",
     "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
    {"HalfWidthKatakanaInOneByteDecode", "\xB1\xB2 1", "\xEF\xBD\xB1\xEF\xBD\xB2 1"},
    {"KanjiAndAsciiMix", "DISK\x88\xEA", "DISK\xE4\xB8\x80"},  // 一
    {"ByteThatStartsNoCharacterIsReplaced",
     "A\xFF"
     "B",
     "A\xEF\xBF\xBD"
     "B"},
    {"LeadByteBeforeAsciiIsReplacedAlone", "\x83 X", "\xEF\xBF\xBD X"},
    {"LeadByteAtTheEndIsReplaced", "AB\x83", "AB\xEF\xBF\xBD"},
    {"PairWithNoCharacterGivesAsciiTrailBack", "\x85\x40", "\xEF\xBF\xBD@"},
};

class DiskName : public ::testing::TestWithParam<DiskNameCase> {};

TEST_P(DiskName, IsShownDecodedFromShiftJis) {
    std::vector<Disk> disks(1);
    disks[0].name = GetParam().shiftJis;
    disks[0].tracks.push_back(Track{1, {sectorOnTrack(1, 1, 3, Bytes(1024, 0))}});
    const std::string svg = drawMap(buildD88(disks));
    // The decoded name must end the text element directly, so nothing may be appended to it.
    const std::string expected = "disk 0: " + GetParam().shown + "</text>";
    EXPECT_NE(svg.find(expected), std::string::npos) << svg.substr(0, 1200);
}

INSTANTIATE_TEST_SUITE_P(, DiskName, ::testing::ValuesIn(kDiskNameCases),
                         [](const auto& param) { return std::string(param.param.name); });

// WCAG's contrast of two colours "#rrggbb".
double contrast(const std::string& a, const std::string& b) {
    // Relative luminance: each channel is scaled to 0..1, linearised with the sRGB curve, then
    // weighted; the hex string must be exactly "#rrggbb".
    const auto luminance = [](const std::string& hex) {
        double sum = 0;
        const double weights[3] = {0.2126, 0.7152, 0.0722};
        for (int i = 0; i < 3; ++i) {
            const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
            sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return sum;
    };
    const double x = luminance(a), y = luminance(b);
    // Lighter plus 0.05 over darker plus 0.05: white against black gives 1.05 / 0.05 = 21, and
    // identical colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(SetMap, EveryCellStandsOutFromTheWhiteGroundByThreeToOne) {
    // Each of the 164 entries in a sector of its own, so that every entry
    // colour shows; free, table and missing cells around them.
    ExtractSet set = filledSet(1, 40);
    for (int number = 0; number < ExtractSet::kEntryCount; ++number) {
        // Five entries per track from track 1 on, so entry 7 lands on track 2, sector 3, and entry
        // 163 on track 33, within the 40 tracks.
        set.setEntry(number, 1 + number / 5, 1 + number % 5, 0, 1);
    }
    // Removing the sector entry 0 needs puts a missing cell among them.
    set.removeSector(0, 1, 1);
    const std::string svg = drawMap(set.build());
    int cells = 0;
    for (std::size_t at = 0; (at = svg.find("<g class=\"cell\"", at)) != std::string::npos; ++at) {
        const std::size_t rectAt = svg.find("<rect", at);
        const std::string rect = svg.substr(rectAt, svg.find("/>", rectAt) - rectAt);
        const std::string fill = attribute(rect, "fill");
        // A white cell cannot be seen by its fill, so its outline colour is judged instead.
        const std::string edge = fill == "#ffffff" ? attribute(rect, "stroke") : fill;
        ASSERT_NE(edge, "<none>") << rect;
        EXPECT_GE(contrast(edge, "#ffffff"), 3.0) << rect;
        // Where an entry begins, its corner stands out from its colour too.
        const std::size_t end = svg.find("</g>", at);
        // A corner path found past this cell's closing tag, or not at all, belongs to another cell
        // and is skipped by the comparison below.
        const std::size_t corner = svg.find("<path d=\"M", at);
        if (corner < end && fill != "#ffffff") {
            EXPECT_GE(contrast(fill, attribute(svg.substr(corner, 80), "fill")), 3.0) << rect;
        }
        ++cells;
    }
    // More cells than entries means free, table and missing cells were checked too.
    EXPECT_GT(cells, ExtractSet::kEntryCount);
}

// Parses each document with Python's XML parser and prints, per document,
// the number of cells it finds, or the parser's complaint.
bool parseWithPython(const ScratchDir& dir, const std::vector<std::string>& paths,
                     std::string* report) {
    // Under Wine a Linux Python would start, which cannot read Windows paths.
    if (!canUsePosixOptions()) return false;
    // A fixed path rather than a search, so a system without this interpreter simply skips the
    // test.
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) return false;
    // Checks that the root is an svg element in the SVG namespace with width, height and viewBox,
    // and that every cell group has a title; a failed assert or parse error prints a traceback
    // instead of a count.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "for path in sys.argv[1:]:\n"
        "    root = E.parse(path).getroot()\n"
        "    assert root.tag == ns + 'svg', root.tag\n"
        "    assert all(root.get(a) for a in ('width', 'height', 'viewBox'))\n"
        "    cells = [g for g in root.iter(ns + 'g') if g.get('class') == 'cell']\n"
        "    assert all(g.find(ns + 'title') is not None for g in cells)\n"
        "    print(len(cells))\n";
    std::vector<std::string> args = {"-c", script};
    args.insert(args.end(), paths.begin(), paths.end());
    const CommandResult result = runProgram(python, dir.path(), args);
    *report = result.out + result.err;
    // True means only that the parser ran; whether it agreed is read from the report.
    return true;
}

TEST(SetMap, IsWellFormedXmlForEveryKindOfSet) {
    ScratchDir dir;
    std::vector<std::string> paths;
    std::string expected;
    // Each document's expected count comes from cellsOf, so the Python parser and this file's
    // scanner must find the same cells.
    const auto add = [&](const std::string& svg) {
        const std::string path = dir / ("map" + std::to_string(paths.size()) + ".svg");
        writeFile(path, Bytes(svg.begin(), svg.end()));
        paths.push_back(path);
        expected += std::to_string(cellsOf(svg).size()) + "\n";
    };
    ExtractSet damaged = filledSet(2, 6);
    damaged.setEntry(0, 2, 1, 0, 3);
    damaged.setEntry(1, 2, 3, 0, 2);
    damaged.setEntry(2, 83, 250, 0, 10);
    damaged.removeSector(0, 2, 2);
    damaged.shortenSector(1, 3, 1, 10);
    damaged.hideSectors(0, 4, 300);
    // The set name has a multibyte character, markup and a byte that is no UTF-8, all of which
    // must come out as well-formed XML.
    add(drawMap(damaged.build(), "d\xe3\x83\x87<&>\xff.d88"));
    add(drawMap(Bytes(10, 0)));
    std::vector<Disk> odd(1);
    // An explicit length of 9 keeps every byte, including control and non-ASCII bytes in the disk
    // name.
    odd[0].name = std::string("\x01<>&\"'\x7f\x80\xfe", 9);
    // Records with sector numbers 0 and 255 and no data bytes.
    odd[0].tracks.push_back(Track{0, {sectorOnTrack(0, 0, 1, {}), sectorOnTrack(0, 255, 9, {})}});
    add(drawMap(buildD88(odd)));
    std::string report;
    if (!parseWithPython(dir, paths, &report)) GTEST_SKIP() << "no /usr/bin/python3 here";
    EXPECT_EQ(report, expected);
}

// The listing lines of d88extract that name an entry it extracts: size not
// zero and not skipped.
std::set<std::string> extractedEntries(const std::string& listing) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Lines marked as skipped and lines of size zero name entries d88extract does not write.
        if (line.find(" [SKIP]") != std::string::npos) continue;
        if (line.find("Size=00(") != std::string::npos) continue;
        // The first three characters of a listing line are the entry name, such as A00.
        names.insert(line.substr(0, 3));
    }
    return names;
}

TEST(SetMap, DemoSetMapAgreesWithWhatD88extractWrites) {
    ScratchDir dir;
    const CommandResult made = runProgram(makeDemoSetBinary(), dir.path(), {"demo.d88"});
    ASSERT_EQ(made.status, 0) << made.err;
    const CommandResult extracted = runD88extract(dir.path(), {"demo.d88"});
    ASSERT_EQ(extracted.status, 0);
    // One listing line per entry.
    EXPECT_EQ(std::count(extracted.out.begin(), extracted.out.end(), '\n'), 164);
    const CommandResult mapped = runD88map(dir.path(), {"demo.d88"});
    ASSERT_EQ(mapped.status, 0);
    EXPECT_EQ(mapped.err, "");

    std::set<std::string> drawn;
    std::set<std::string> missing;
    for (const MapCell& cell : cellsOf(mapped.out)) {
        std::istringstream names(cell.entries);
        for (std::string name; names >> name;) {
            drawn.insert(name);
            if (cell.state == "missing") missing.insert(name);
        }
    }
    // The map must draw exactly the entries d88extract writes, no more and no fewer.
    EXPECT_EQ(drawn, extractedEntries(extracted.out));
    // Every file written with bytes in it belongs to an entry drawn.
    for (const std::string& file : dir.list("FILES")) {
        // u8path so that file names outside ASCII are read as UTF-8; empty files have no bytes to
        // draw and are skipped.
        if (std::filesystem::file_size(std::filesystem::u8path(dir / ("FILES/" + file))) == 0) {
            continue;
        }
        EXPECT_EQ(drawn.count(file), 1u) << file;
    }
    // What d88extract found short is what the map shows missing.
    std::set<std::string> short_;
    std::istringstream problems(extracted.err);
    // Each problem line begins with the entry's three-character name.
    for (std::string line; std::getline(problems, line);) short_.insert(line.substr(0, 3));
    EXPECT_EQ(missing, short_);
    // Without this, a demo with no damage would make the equality above pass trivially.
    EXPECT_FALSE(missing.empty());
}

// ---- The d88map command.

// Two disks of 256 empty records each, every other one read with an error,
// at which all 164 tracks of the disk begin: 9.5 KB. Each record is drawn
// once, in the row of track 0, and counted once.
TEST(SetMap, RecordsThatManyTracksShareAreDrawnAndCountedOnce) {
    std::vector<Disk> disks;
    for (int d = 0; d < 2; ++d) {
        Track run{0, {}};
        for (int r = 0; r < 256; ++r) {
            Record record = sectorOnTrack(0, r, 3, {});
            // Odd sector numbers carry an error status, 128 of each disk's 256 records.
            record.status = r % 2 == 1 ? 0xB0 : 0;
            run.records.push_back(record);
        }
        disks.push_back(Disk{"RUN", 0, {run}, {}});
    }
    Bytes bytes = buildD88(disks);
    // Both disks are built alike, so the second begins halfway through the image.
    const std::size_t secondDisk = bytes.size() / 2;
    for (std::size_t base : {std::size_t{0}, secondDisk}) {
        // Every track slot from 1 on points at the disk header's end, where track 0's records
        // start, so all tracks read the same records.
        for (int t = 1; t < kTrackSlots; ++t) {
            putLe32(bytes, base + kTrackTableOffset + 4 * t,
                    static_cast<std::uint32_t>(kDiskHeaderSize));
        }
    }
    ASSERT_LT(bytes.size(), 9800u);
    const std::string svg = drawMap(bytes);
    const std::vector<MapCell> cells = cellsOf(svg);
    // 2 disks of 256 records: each record is drawn once even though every track of its disk
    // reaches it.
    EXPECT_EQ(cells.size(), 512u);
    for (const MapCell& cell : cells) EXPECT_EQ(cell.track, 0) << cell.disk << " " << cell.r;
    // Drawing the shared records once keeps the document small despite all tracks pointing at
    // them.
    EXPECT_LT(svg.size(), 256u * 1024);
    // The table needs sectors 2 to 12 under size code 1, which no record
    // has; every other error record is counted once.
    const long errors = std::count_if(cells.begin(), cells.end(),
                                      [](const MapCell& cell) { return cell.state == "error"; });
    // On disk 0 the table's sectors 2 to 12 are missing, and missing outranks error, so the five
    // odd ones among them (3, 5, 7, 9, 11) are not counted: 256 − 5 = 251.
    EXPECT_EQ(errors, 256 - 5);
    EXPECT_NE(svg.find(">11 sectors missing, " + std::to_string(errors) + " with read errors<"),
              std::string::npos);
}

// A track that stores sector 1 twice, first under size code 1, then under
// the size code 3 that the entry reads: the cell shows the record the entry
// reads, so that it is an error exactly when d88extract says so.
TEST(SetMap, ACellShowsTheRecordItsRunReads) {
    const struct {
        const char* what;
        int errorOnRecord;  // 0: the record stored first; 1: the one the entry reads
        const char* state;
        std::string err;
    } cases[] = {
        {"an error on the record the entry does not read", 0, "entry", ""},
        {"an error on the record the entry reads", 1, "error",
         "A00: 1 of its sectors was read with an error when the disk was dumped (status B0); "
         "its bytes may be wrong\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractSet set = filledSet(1, 3);
        set.setEntry(0, 2, 1, 0, 1);
        Bytes bytes = set.build();
        // Track 2 stores 1, 3, 5, 2, 4: the first record becomes sector 1
        // under size code 1, the second sector 1 under size code 3.
        const std::size_t first = set.dataPosition(0, 2, 1) - kSectorHeaderSize;
        const std::size_t second = set.dataPosition(0, 2, 3) - kSectorHeaderSize;
        // Header bytes in C, H, R, N order: the first record keeps R 1 and gets size code 1.
        bytes[first + 3] = 1;
        // The second record keeps size code 3 and gets sector number 1, so the track now stores
        // sector 1 twice.
        bytes[second + 2] = 1;
        bytes[(c.errorOnRecord == 0 ? first : second) + kStatusOffset] = 0xB0;
        const std::vector<MapCell> cells = cellsOf(drawMap(bytes));
        const MapCell* cell = findCell(cells, 0, 2, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->state, c.state);
        EXPECT_EQ(cell->entries, "A00");
        // Track 2 is cylinder 1, head 0; the N 3 shows the cell describes the record the entry
        // reads.
        EXPECT_NE(cell->title.find("stored as C 1 H 0 R 1 N 3"), std::string::npos) << cell->title;
        ScratchDir dir;
        writeFile(dir / "set.d88", bytes);
        // d88extract must report the error in exactly the case the map shows it.
        EXPECT_EQ(runD88extract(dir.path(), {"set.d88"}).err, c.err);
    }
}

// Track 2 of drive A begins at drive B's header, which reads as a record
// whose data runs on to drive B's track 2: entries on track 2 of either
// drive read the same record. Wherever that record is drawn, the two
// entries share it.
TEST(SetMap, EntriesOfTracksThatShareARecordShareItsCell) {
    ExtractSet set = filledSet(2, 3);
    set.setEntry(0, 2, 1, 0, 1);
    set.setEntry(1, 82, 1, 0, 1);
    Bytes bytes = set.build();
    // Drive B's image starts a disk header before the header of its first record.
    const std::size_t driveB = set.dataPosition(1, 0, 1) - kSectorHeaderSize - kDiskHeaderSize;
    const std::size_t trackB2 = set.dataPosition(1, 2, 1) - kSectorHeaderSize;
    // Drive A's slot for track 2 now points at drive B's header, which is read as a record.
    putLe32(bytes, kTrackTableOffset + 4 * 2, static_cast<std::uint32_t>(driveB));
    for (int i = 0; i < 4; ++i) bytes[driveB + i] = 9;  // an ID no run asks for
    // The largest record count, so reading goes on past this one record into the records after it.
    putLe16(bytes, driveB + kRecordCountOffset, 0xFFFF);
    // A data length that ends the fake record exactly where drive B's track 2 begins, so drive A's
    // track 2 continues with drive B's track 2 records.
    putLe16(bytes, driveB + kDataSizeOffset,
            static_cast<std::uint16_t>(trackB2 - driveB - kSectorHeaderSize));
    const std::vector<MapCell> cells = cellsOf(drawMap(bytes));
    for (int disk : {0, 1}) {
        SCOPED_TRACE(disk);
        const MapCell* cell = findCell(cells, disk, 2, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->state, "shared");
        // Both entries appear in each disk's cell, since both read the same stored record.
        EXPECT_EQ(cell->entries, "A00 B01");
    }
    ScratchDir dir;
    writeFile(dir / "set.d88", bytes);
    runD88extract(dir.path(), {"set.d88"});
    EXPECT_EQ(readFile(dir / "FILES/A00"), readFile(dir / "FILES/B01"));
}

TEST(MapCommand, PrintsTheMapAndWritesNothingElse) {
    ScratchDir dir;
    ExtractSet set = filledSet(2, 5);
    set.setEntry(0, 1, 2, 0, 3);
    set.setEntry(1, 82, 1, 0, 1);
    const Bytes bytes = set.build();
    writeFile(dir / "set.d88", bytes);
    const CommandResult result = runD88map(dir.path(), {"set.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The command's output must match the in-process drawing byte for byte.
    EXPECT_EQ(result.out, drawMap(bytes, "set.d88"));
    // The map is printed only; nothing is written beside the input, and the input is left
    // unchanged.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"set.d88"});
    EXPECT_EQ(readFile(dir / "set.d88"), bytes);
}

TEST(MapCommand, FileWithNoDiskIsSaidOnceAndStillMapped) {
    ScratchDir dir;
    writeFile(dir / "notes.txt", Bytes(40, 'x'));
    const CommandResult result = runD88map(dir.path(), {"notes.txt"});
    EXPECT_EQ(result.status, 0);
    // A file with no disk is not a failure: the exit status is 0 and the message appears once.
    EXPECT_EQ(result.err, "notes.txt: no D88 disk found; the map is empty\n");
    EXPECT_EQ(result.out, drawMap(Bytes(40, 'x'), "notes.txt"));
}

}  // namespace
