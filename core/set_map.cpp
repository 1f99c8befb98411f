#include "core/set_map.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/set_layout.h"
#include "image/d88_image.h"

namespace {

// ---- What a map can hold, bounded by the layout.

// Drive A and drive B.
constexpr int kMapDisks = 2;
// A sector ID's number, and a track code, are one byte.
constexpr int kSectorNumbers = 256;
constexpr int kLargestTrackCode = 255;
// The most data sectors, and data tracks, one entry's run steps through.
constexpr int kMaxRunSectors = kMaxRunBytes / kDataSectorBytes + 1;
constexpr int kMaxRunTracks = kMaxRunBytes / kDataTrackBytes + 1;
// Track indexes a row can have: those a disk stores, and those the run of
// an entry on the last track code reaches.
constexpr int kMapTracks =
    std::max(D88Image::kTrackCount, kLargestTrackCode - kDriveBTrackCode + kMaxRunTracks + 1);
// Sector numbers a cell can have: those an ID holds, and those a run that
// starts above the sector range counts on to.
constexpr int kMapSectorNumbers = kSectorNumbers + kMaxRunSectors;
// Who needs a sector: an entry by its number, or the table.
constexpr int kTableWho = kTableEntryCount;
constexpr int kTableSectors = kTableLastSector - kTableFirstSector + 1;
constexpr int kMaxTouches = kTableEntryCount * kMaxRunSectors + kTableSectors;

// One sector that an entry's own bytes, or the table, lie in, and the
// record the run reads there when it finds one.
struct Touch {
    std::uint64_t position;  // of the record's data, when found
    std::uint16_t r;
    std::uint16_t dataSize;  // the record's, as its header says
    std::uint8_t disk;
    std::uint8_t track;
    std::uint8_t who;  // entry number, or kTableWho
    std::uint8_t n;    // the size code the run reads under
    std::uint8_t status;
    bool missing;  // the image does not hold the bytes needed there
    bool found;    // a record with the ID needed is there, if short
    bool begins;   // the entry's bytes begin there
};
static_assert(kMapTracks <= 256 && kMapSectorNumbers <= 65536 && kTableWho <= 255,
              "a touch's fields hold every value");

bool operator<(const Touch& a, const Touch& b) {
    if (a.disk != b.disk) return a.disk < b.disk;
    if (a.track != b.track) return a.track < b.track;
    if (a.r != b.r) return a.r < b.r;
    return a.who < b.who;
}

// A record a cell shows: what its header says and where its data lies.
struct StoredSector {
    std::uint64_t position;  // of its data; 0 when there is no record
    SectorId id;
    std::uint16_t dataSize;  // as its header says
    std::uint8_t status;
    bool stored() const { return position != 0; }
};

enum class CellState { Missing, Error, Table, Shared, Entry, Free };

const char* stateName(CellState state) {
    switch (state) {
        case CellState::Missing:
            return "missing";
        case CellState::Error:
            return "error";
        case CellState::Table:
            return "table";
        case CellState::Shared:
            return "shared";
        case CellState::Entry:
            return "entry";
        case CellState::Free:
            break;
    }
    return "free";
}

// One cell: a sector number of a row, the record it shows and who needs it.
// Its touches are its own, those of the runs that step on this sector of
// this row, and those of runs in other rows that read the same record.
struct Cell {
    int r = 0;
    StoredSector record = {};      // none when the track lacks it
    const Touch* first = nullptr;  // its own touches, in `who` order
    const Touch* last = nullptr;
    const std::int32_t* others = nullptr;  // touches of its record, by record, in `who` order
    const std::int32_t* othersEnd = nullptr;
    bool counted = false;  // the first cell that shows its record, or a cell with none
    bool table = false;
    bool missing = false;
    bool notFound = false;  // a run needs an ID that no record here has
    bool begins = false;    // an entry's bytes begin here
    int entryCount = 0;
    int firstEntry = -1;
    CellState state = CellState::Free;
};

// ---- Geometry, in pixels.

constexpr int kCellWidth = 14;
constexpr int kCellHeight = 8;
constexpr int kPitchX = kCellWidth + 1;
constexpr int kPitchY = kCellHeight + 1;
constexpr int kCylinderGap = 1;  // between the two heads of a cylinder and the next
constexpr int kMargin = 12;
constexpr int kPanelHeaderHeight = 40;  // drive, disk name, column labels
constexpr int kRowLabelWidth = 22;
constexpr int kPanelGap = 22;
constexpr int kMinPanelWidth = 110;
constexpr int kKeyWidth = 240;
constexpr int kKeyLine = 17;
constexpr int kNoteLine = 13;
constexpr const char* kNotes[] = {
    "Rows are tracks (cylinder = track / 2,",  "head = track % 2), columns sector numbers.",
    "A cell shows the first that holds of:",   "missing, error, table, shared, entry, free.",
    "Point at or tap a cell for its entries,", "its sector ID and its bytes.",
};
// The key's height: name, four lines of summary, six kinds of cell, notes.
constexpr int kKeyHeight = kMargin + kKeyLine + 6 + 4 * (kNoteLine + 1) + 10 + 7 * kKeyLine - 4 +
                           8 + static_cast<int>(sizeof kNotes / sizeof kNotes[0]) * kNoteLine;
constexpr int kSmallFont = 8;
constexpr int kBeginMark = 5;  // the corner that marks where an entry begins

// Every cell stands out from the white ground by at least 3:1: a free cell
// by its edge, every other by its fill.
constexpr const char* kFreeFill = "#ffffff";
constexpr const char* kFreeEdge = "#767676";
constexpr const char* kTableFill = "#1c3a87";
constexpr const char* kMissingFill = "#ffffff";
constexpr const char* kMissingMark = "#d40000";
constexpr const char* kErrorMark = "#d40000";
constexpr const char* kSharedMark = "#1a1a1a";
constexpr const char* kLabelColour = "#444444";
constexpr const char* kStripesId = "d88map-stripes";
constexpr const char* kHatchId = "d88map-hatch";

// ---- The map's working tables, filled anew by each drawing.

struct MapData {
    std::uint8_t tableRun[kTableRunBytes];
    FileTableEntry entries[kTableEntryCount];
    char names[kTableEntryCount][kEntryNameSize];
    Touch touches[kMaxTouches];
    int touchCount;
    // The touches that found a record, by its position, then by `who`; and
    // whether a cell showing each one's record has been counted.
    std::int32_t byRecord[kMaxTouches];
    bool recordCounted[kMaxTouches];
    int foundCount;
    int diskCount;  // panels drawn
    bool rowUsed[kMapDisks][kMapTracks];
    bool columnUsed[kMapDisks][kMapSectorNumbers];
    int columnX[kMapDisks][kMapSectorNumbers];
    int rowY[kMapDisks][kMapTracks];
    int panelX[kMapDisks];
    int panelWidth[kMapDisks];
    int panelHeight[kMapDisks];
    int cellCount[6];  // by CellState
    bool entryDrawn[kTableEntryCount];
    int entriesDrawn;
    // The first record of each sector number that each track's walk reads
    // before any earlier track's walk does (drive A before B, then track
    // order), by row (disk * tracks + track), then sector number: each
    // record is drawn in the row of the first track that reaches it.
    struct Owned {
        std::uint64_t position;  // of its data
        std::uint16_t row;
        std::uint16_t dataSize;
        std::uint8_t c, h, r, n;
        std::uint8_t status;
    };
    Owned owned[kMapDisks * D88Image::kTrackCount * kSectorNumbers];
    int ownedCount;
    std::uint32_t ownedSeen[kMapDisks * D88Image::kTrackCount][kSectorNumbers / 32];
    std::uint64_t fileSize;
};
MapData map;

// ---- Output.

#if defined(__GNUC__)
#define D88_PRINTF_LIKE(formatAt, argsAt) __attribute__((format(printf, formatAt, argsAt)))
#else
#define D88_PRINTF_LIKE(formatAt, argsAt)
#endif

// Writes the document through the sink in short pieces.
class SvgWriter {
  public:
    explicit SvgWriter(TextSink& out) : out_(out) {}
    void text(const char* text) { out_.write(text, std::strlen(text)); }
    void format(const char* format, ...) D88_PRINTF_LIKE(2, 3);
    // XML text of `length` bytes: markup characters escaped, printable ASCII
    // kept, with `keepUtf8` valid UTF-8 sequences kept, any other byte '?'.
    void escaped(const char* text, std::size_t length, bool keepUtf8);

  private:
    void flush() {
        if (used_ > 0) out_.write(buffer_, used_);
        used_ = 0;
    }
    TextSink& out_;
    char buffer_[512];
    std::size_t used_ = 0;
};

void SvgWriter::format(const char* format, ...) {
    flush();
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer_, sizeof buffer_, format, args);
    va_end(args);
    // Every format here is far shorter than the buffer; a cut one stays cut.
    if (length > 0) out_.write(buffer_, std::min<std::size_t>(length, sizeof buffer_ - 1));
}

// The length of the UTF-8 sequence at `s` (2 to 4 bytes) when it is valid
// and names a character XML allows; 0 otherwise.
std::size_t utf8Sequence(const unsigned char* s, std::size_t left) {
    const auto continues = [&](std::size_t i, unsigned low, unsigned high) {
        return i < left && s[i] >= low && s[i] <= high;
    };
    const unsigned lead = s[0];
    if (lead >= 0xC2 && lead <= 0xDF) return continues(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        if (!continues(1, low, high) || !continues(2, 0x80, 0xBF)) return 0;
        const bool nonCharacter = lead == 0xEF && s[1] == 0xBF && s[2] >= 0xBE;  // U+FFFE, U+FFFF
        return nonCharacter ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        return continues(1, low, high) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4
                                                                                               : 0;
    }
    return 0;
}

void SvgWriter::escaped(const char* text, std::size_t length, bool keepUtf8) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        if (used_ + 8 > sizeof buffer_) flush();
        const unsigned char c = bytes[i];
        const char* entity = c == '&'    ? "&amp;"
                             : c == '<'  ? "&lt;"
                             : c == '>'  ? "&gt;"
                             : c == '"'  ? "&quot;"
                             : c == '\'' ? "&apos;"
                                         : nullptr;
        if (entity != nullptr) {
            const std::size_t n = std::strlen(entity);
            std::memcpy(buffer_ + used_, entity, n);
            used_ += n;
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            buffer_[used_++] = static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t sequence = keepUtf8 ? utf8Sequence(bytes + i, length - i) : 0;
        if (sequence == 0) {
            buffer_[used_++] = '?';
            ++i;
            continue;
        }
        std::memcpy(buffer_ + used_, bytes + i, sequence);
        used_ += sequence;
        i += sequence;
    }
    flush();
}

// ---- Disk names, from Shift-JIS to UTF-8.

ShiftJisDecoder diskNameDecoder = nullptr;

// Appends code point `c` to `out` in UTF-8 (U+FFFD for what is no
// character); returns the bytes written (at most 4).
std::size_t putUtf8(long c, char* out) {
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    const auto byte = [](long value) {
        return static_cast<char>(static_cast<unsigned char>(value));
    };
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = byte(0xC0 | c >> 6);
        out[1] = byte(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = byte(0xE0 | c >> 12);
        out[1] = byte(0x80 | (c >> 6 & 0x3F));
        out[2] = byte(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | c >> 18);
    out[1] = byte(0x80 | (c >> 12 & 0x3F));
    out[2] = byte(0x80 | (c >> 6 & 0x3F));
    out[3] = byte(0x80 | (c & 0x3F));
    return 4;
}

// The bytes that begin a two-byte character, the bytes that may follow
// one, and the one-byte half-width katakana.
bool isShiftJisLead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isShiftJisTrail(unsigned b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
bool isHalfWidthKana(unsigned b) {
    return b >= 0xA1 && b <= 0xDF;
}

// Decodes the disk name `name` into `out` (room for 4 bytes per byte of
// the name); returns its length in bytes.
std::size_t decodeDiskName(const char* name, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    const auto decode = [](const unsigned char* at, int length) {
        return diskNameDecoder != nullptr ? diskNameDecoder(at, length) : -1;
    };
    std::size_t used = 0;
    for (std::size_t i = 0; bytes[i] != 0;) {
        const unsigned b = bytes[i];
        if (b < 0x80) {
            out[used++] = static_cast<char>(b);
            ++i;
        } else if (isShiftJisLead(b) && isShiftJisTrail(bytes[i + 1])) {
            const long c = decode(bytes + i, 2);
            used += putUtf8(c, out + used);
            // A pair that does not decode gives its trail back when that is
            // ASCII, which then stands for itself.
            i += c < 0 && bytes[i + 1] < 0x80 ? 1 : 2;
        } else {
            used += putUtf8(isHalfWidthKana(b) ? decode(bytes + i, 1) : -1, out + used);
            ++i;
        }
    }
    return used;
}

// The relative luminance of an sRGB colour of channels 0 to 1, as WCAG
// measures contrast: (lighter + 0.05) / (darker + 0.05).
double luminance(const double (&rgb)[3]) {
    double linear[3];
    for (int i = 0; i < 3; ++i) {
        linear[i] = rgb[i] <= 0.04045 ? rgb[i] / 12.92 : std::pow((rgb[i] + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

// The channels of the colour of hue `hue` (0 to 1), saturation 0.7 and
// lightness `lightness`.
void hslColour(double hue, double lightness, double (&rgb)[3]) {
    const double saturation = 0.7;
    const double q = lightness < 0.5 ? lightness * (1 + saturation)
                                     : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    const auto channel = [&](double t) {
        t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
        return t < 1.0 / 6   ? p + (q - p) * 6 * t
               : t < 1.0 / 2 ? q
               : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6
                             : p;
    };
    rgb[0] = channel(hue + 1.0 / 3);
    rgb[1] = channel(hue);
    rgb[2] = channel(hue - 1.0 / 3);
}

// A colour of its own for each entry: hues a golden-ratio turn apart, so
// that entries close in number differ most, each as light as makes its
// luminance one of two values. Both keep a contrast of at least 3:1 with
// the white ground and with the dark corner that marks where an entry
// begins.
void entryColour(int number, char (&hex)[8]) {
    const double hue = std::fmod(number * 0.6180339887498949, 1.0);
    const double target = number % 2 == 0 ? 0.15 : 0.26;
    double low = 0, high = 1;
    double rgb[3];
    for (int step = 0; step < 40; ++step) {
        const double middle = (low + high) / 2;
        hslColour(hue, middle, rgb);
        (luminance(rgb) < target ? low : high) = middle;
    }
    hslColour(hue, low, rgb);
    const auto byte = [](double value) {
        return static_cast<unsigned>(std::lround(value * 255)) & 0xFF;
    };
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
}

// ---- Gathering.

// Bytes of a found step's sector that the file holds, of those its record claims.
int heldBytes(D88Image& image, const RunPiece& piece) {
    if (!piece.found) return 0;
    const std::uint64_t size = image.fileSize();
    const std::uint64_t left = size > piece.position ? size - piece.position : 0;
    return static_cast<int>(std::min<std::uint64_t>(piece.stored, left));
}

void addTouch(int disk, const RunPiece& piece, int who, int n, bool missing, bool begins) {
    // The bounds hold for every run; a step outside them has no cell.
    if (piece.track < 0 || piece.track >= kMapTracks || piece.r < 0 ||
        piece.r >= kMapSectorNumbers || map.touchCount == kMaxTouches) {
        return;
    }
    Touch& touch = map.touches[map.touchCount++];
    touch.position = piece.found ? piece.position : 0;
    touch.r = static_cast<std::uint16_t>(piece.r);
    touch.dataSize = static_cast<std::uint16_t>(piece.dataSize);
    touch.disk = static_cast<std::uint8_t>(disk);
    touch.track = static_cast<std::uint8_t>(piece.track);
    touch.who = static_cast<std::uint8_t>(who);
    touch.n = static_cast<std::uint8_t>(n);
    touch.status = static_cast<std::uint8_t>(piece.status);
    touch.missing = missing;
    touch.found = piece.found;
    touch.begins = begins;
}

// Notes every sector that the table's run, or an entry's own bytes, lie in.
void gatherTouches(D88Image& image) {
    map.touchCount = 0;
    if (map.diskCount == 0) return;
    forEachTablePiece(image, [&](const RunPiece& piece) {
        addTouch(kTableDisk, piece, kTableWho, kTableSectorSizeCode,
                 heldBytes(image, piece) < piece.length, false);
        return true;
    });
    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry& entry = map.entries[number];
        if (isSkipped(entry, image.diskCount()) || entry.sizeBytes() == 0) continue;
        forEachEntryPiece(image, entry, [&](const RunPiece& piece) {
            // The part of the step that holds the entry's own bytes.
            const std::int64_t from = std::max<std::int64_t>(piece.runOffset, entry.offset);
            const std::int64_t to =
                std::min<std::int64_t>(piece.runOffset + piece.length, entry.runBytes());
            if (to <= from) return true;
            const bool missing = piece.runOffset + heldBytes(image, piece) < to;
            addTouch(entry.drive, piece, number, kDataSizeCode, missing, from == entry.offset);
            return true;
        });
    }
    std::sort(map.touches, map.touches + map.touchCount);
    map.foundCount = 0;
    for (int i = 0; i < map.touchCount; ++i) {
        if (map.touches[i].found) map.byRecord[map.foundCount++] = i;
    }
    std::sort(map.byRecord, map.byRecord + map.foundCount, [](int a, int b) {
        const Touch& x = map.touches[a];
        const Touch& y = map.touches[b];
        return x.position != y.position ? x.position < y.position : x.who < y.who;
    });
}

// Fills map.owned: walks the tracks of every disk drawn at once, so that
// each record is read once and goes to the first track that reaches it.
void gatherOwned(D88Image& image) {
    map.ownedCount = 0;
    std::memset(map.ownedSeen, 0, sizeof map.ownedSeen);
    static std::uint64_t starts[kMapDisks * D88Image::kTrackCount];
    static std::uint16_t rowOf[kMapDisks * D88Image::kTrackCount];
    int walks = 0;
    for (int disk = 0; disk < map.diskCount; ++disk) {
        selectDataDisk(image, disk);
        for (int track = 0; track < D88Image::kTrackCount; ++track) {
            if (!image.trackStart(track, &starts[walks])) continue;
            rowOf[walks++] = static_cast<std::uint16_t>(disk * D88Image::kTrackCount + track);
        }
    }
    const auto keep = [](int row, std::uint64_t headerPosition, const SectorHeader& header) {
        const SectorId& id = header.id;
        std::uint32_t& word = map.ownedSeen[row][id.r / 32];
        const std::uint32_t bit = std::uint32_t{1} << (id.r % 32);
        if ((word & bit) != 0) return;
        word |= bit;
        map.owned[map.ownedCount++] = {headerPosition + SectorHeader::kSize,
                                       static_cast<std::uint16_t>(row),
                                       header.dataSize,
                                       id.c,
                                       id.h,
                                       id.r,
                                       id.n,
                                       header.status};
    };
    struct Owners : RecordVisitor {
        decltype(keep)& keepRecord;
        explicit Owners(decltype(keep)& k) : keepRecord(k) {}
        bool record(std::uint64_t at, const SectorHeader& header,
                    const RecordWalks& walks) override {
            keepRecord(rowOf[walks.first()], at, header);
            return true;
        }
    } owners(keep);
    if (!image.forEachRecordOfWalks(starts, walks, owners)) {
        // Without the memory to walk them together: each track alone, every
        // row showing its own first records.
        for (int walk = 0; walk < walks; ++walk) {
            image.forEachRecordAt(starts[walk], [&](std::uint64_t at, const SectorHeader& header) {
                keep(rowOf[walk], at, header);
                return true;
            });
        }
    }
    std::sort(map.owned, map.owned + map.ownedCount,
              [](const MapData::Owned& a, const MapData::Owned& b) {
                  return a.row != b.row ? a.row < b.row : a.r < b.r;
              });
}

// The touches of runs that read the record whose data is at `position`:
// a range of map.byRecord.
void touchesOfRecord(std::uint64_t position, const std::int32_t** first,
                     const std::int32_t** last) {
    const std::int32_t* begin = map.byRecord;
    const std::int32_t* end = map.byRecord + map.foundCount;
    *first = std::lower_bound(begin, end, position, [](std::int32_t i, std::uint64_t at) {
        return map.touches[i].position < at;
    });
    *last = std::upper_bound(*first, end, position, [](std::uint64_t at, std::int32_t i) {
        return at < map.touches[i].position;
    });
}

// Calls visit(const Touch&) for each touch of `cell`, its own and those of
// other rows that read its record, in `who` order.
template <typename Visit>
void forEachTouch(const Cell& cell, int disk, int track, Visit&& visit) {
    const Touch* own = cell.first;
    const std::int32_t* other = cell.others;
    const auto fromOtherRow = [&](const Touch& touch) {
        return touch.disk != disk || touch.track != track || touch.r != cell.r;
    };
    for (;;) {
        while (other < cell.othersEnd && !fromOtherRow(map.touches[*other])) ++other;
        const bool ownLeft = own < cell.last;
        const bool otherLeft = other < cell.othersEnd;
        if (!ownLeft && !otherLeft) return;
        if (ownLeft && (!otherLeft || own->who <= map.touches[*other].who)) {
            visit(*own++);
        } else {
            visit(map.touches[*other++]);
        }
    }
}

// Where forEachCell() stands in the touches and in the rows' own records.
struct Cursor {
    const Touch* touch = map.touches;
    const MapData::Owned* owned = map.owned;
};

// Calls visit(const Cell&) for each cell of `track` on `disk`, in order of
// sector number; `at` moves over the touches and own records of the row.
template <typename Visit>
void forEachCell(int disk, int track, Cursor& at, Visit&& visit) {
    const Touch*& cursor = at.touch;
    const Touch* const end = map.touches + map.touchCount;
    while (cursor < end &&
           (cursor->disk < disk || (cursor->disk == disk && cursor->track < track))) {
        ++cursor;
    }
    const int row = disk * D88Image::kTrackCount + track;
    const MapData::Owned* const ownedEnd = map.owned + map.ownedCount;
    while (at.owned < ownedEnd && at.owned->row < row) ++at.owned;
    for (int r = 0; r < kMapSectorNumbers; ++r) {
        Cell cell;
        cell.r = r;
        cell.first = cursor;
        while (cursor < end && cursor->disk == disk && cursor->track == track && cursor->r == r) {
            ++cursor;
        }
        cell.last = cursor;
        // The record a run reads here, else the row's own record of r.
        for (const Touch* touch = cell.first; touch < cell.last; ++touch) {
            if (!touch->found || cell.record.stored()) continue;
            cell.record.position = touch->position;
            cell.record.id =
                SectorId{static_cast<std::uint8_t>(track / 2), static_cast<std::uint8_t>(track % 2),
                         static_cast<std::uint8_t>(r), touch->n};
            cell.record.dataSize = touch->dataSize;
            cell.record.status = touch->status;
        }
        if (at.owned < ownedEnd && at.owned->row == row && at.owned->r == r) {
            const MapData::Owned& own = *at.owned++;
            if (!cell.record.stored()) {
                cell.record.position = own.position;
                cell.record.id = SectorId{own.c, own.h, own.r, own.n};
                cell.record.dataSize = own.dataSize;
                cell.record.status = own.status;
            }
        }
        if (!cell.record.stored() && cell.first == cell.last) continue;
        cell.counted = true;
        if (cell.record.stored()) {
            touchesOfRecord(cell.record.position, &cell.others, &cell.othersEnd);
            if (cell.others < cell.othersEnd) {
                bool& counted = map.recordCounted[cell.others - map.byRecord];
                cell.counted = !counted;
                counted = true;
            }
        }
        int lastWho = -1;
        forEachTouch(cell, disk, track, [&](const Touch& touch) {
            cell.missing = cell.missing || touch.missing;
            cell.begins = cell.begins || touch.begins;
            if (touch.who == kTableWho) {
                cell.table = true;
            } else if (touch.who != lastWho) {
                if (cell.entryCount == 0) cell.firstEntry = touch.who;
                ++cell.entryCount;
            }
            lastWho = touch.who;
        });
        for (const Touch* touch = cell.first; touch < cell.last; ++touch) {
            cell.notFound = cell.notFound || !touch->found;
        }
        const bool error = cell.record.stored() && isReadErrorStatus(cell.record.status);
        cell.state = cell.missing           ? CellState::Missing
                     : error                ? CellState::Error
                     : cell.table           ? CellState::Table
                     : cell.entryCount > 1  ? CellState::Shared
                     : cell.entryCount == 1 ? CellState::Entry
                                            : CellState::Free;
        visit(static_cast<const Cell&>(cell));
    }
}

// Finds the rows and columns of each panel, counts the cells by state and
// places the panels.
void layOut(D88Image& image) {
    std::memset(map.rowUsed, 0, sizeof map.rowUsed);
    std::memset(map.columnUsed, 0, sizeof map.columnUsed);
    std::memset(map.cellCount, 0, sizeof map.cellCount);
    std::memset(map.entryDrawn, 0, sizeof map.entryDrawn);
    std::memset(map.recordCounted, 0, sizeof map.recordCounted);
    for (int disk = 0; disk < map.diskCount; ++disk) {
        selectDataDisk(image, disk);
        for (int track = 0; track < D88Image::kTrackCount; ++track) {
            std::uint64_t start;
            if (image.trackStart(track, &start)) map.rowUsed[disk][track] = true;
        }
    }
    for (int i = 0; i < map.touchCount; ++i) {
        const Touch& touch = map.touches[i];
        map.rowUsed[touch.disk][touch.track] = true;
        if (touch.who != kTableWho) map.entryDrawn[touch.who] = true;
    }
    map.entriesDrawn =
        static_cast<int>(std::count(std::begin(map.entryDrawn), std::end(map.entryDrawn), true));

    int x = kMargin;
    Cursor cursor;
    for (int disk = 0; disk < map.diskCount; ++disk) {
        int y = kMargin + kPanelHeaderHeight;
        int previousCylinder = -1;
        for (int track = 0; track < kMapTracks; ++track) {
            if (!map.rowUsed[disk][track]) continue;
            if (previousCylinder >= 0 && track / 2 != previousCylinder) y += kCylinderGap;
            previousCylinder = track / 2;
            map.rowY[disk][track] = y;
            y += kPitchY;
            forEachCell(disk, track, cursor, [&](const Cell& cell) {
                map.columnUsed[disk][cell.r] = true;
                if (cell.counted) ++map.cellCount[static_cast<int>(cell.state)];
            });
        }
        map.panelHeight[disk] = y;
        int columnX = x + kRowLabelWidth;
        for (int r = 0; r < kMapSectorNumbers; ++r) {
            if (!map.columnUsed[disk][r]) continue;
            map.columnX[disk][r] = columnX;
            columnX += kPitchX;
        }
        map.panelX[disk] = x;
        map.panelWidth[disk] = std::max(columnX - x, kMinPanelWidth);
        x += map.panelWidth[disk] + kPanelGap;
    }
}

// ---- Drawing.

void writeCellShapes(SvgWriter& svg, const Cell& cell, int x, int y) {
    if (cell.state == CellState::Missing) {
        svg.format(
            "<rect x=\"%d.5\" y=\"%d.5\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>"
            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#%s)\"/>",
            x, y, kCellWidth - 1, kCellHeight - 1, kMissingFill, kMissingMark, x, y, kCellWidth,
            kCellHeight, kHatchId);
        return;
    }
    char fill[8];
    if (cell.table) {
        std::snprintf(fill, sizeof fill, "%s", kTableFill);
    } else if (cell.entryCount > 0) {
        entryColour(cell.firstEntry, fill);
    } else {
        std::snprintf(fill, sizeof fill, "%s", kFreeFill);
    }
    if (cell.entryCount > 1) {
        svg.format(
            "<rect x=\"%d.5\" y=\"%d.5\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>"
            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#%s)\"/>",
            x, y, kCellWidth - 1, kCellHeight - 1, fill, kSharedMark, x, y, kCellWidth, kCellHeight,
            kStripesId);
    } else if (!cell.table && cell.entryCount == 0) {
        svg.format(
            "<rect x=\"%d.5\" y=\"%d.5\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>", x,
            y, kCellWidth - 1, kCellHeight - 1, kFreeFill, kFreeEdge);
    } else {
        svg.format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>", x, y,
                   kCellWidth, kCellHeight, fill);
    }
    if (cell.begins) {
        svg.format("<path d=\"M%d %dh%dl-%d %dz\" fill=\"%s\"/>", x, y, kBeginMark, kBeginMark,
                   kBeginMark, kSharedMark);
    }
    if (cell.state == CellState::Error) {
        svg.format("<path d=\"M%d %dl%d %dm0 %dl%d %d\" stroke=\"%s\" stroke-width=\"1.6\"/>",
                   x + 1, y + 1, kCellWidth - 2, kCellHeight - 2, -(kCellHeight - 2),
                   -(kCellWidth - 2), kCellHeight - 2, kErrorMark);
    }
}

// The names of the cell's entries, in table order, one space apart.
void writeEntryNames(SvgWriter& svg, int disk, int track, const Cell& cell) {
    int lastWho = -1;
    forEachTouch(cell, disk, track, [&](const Touch& touch) {
        if (touch.who != kTableWho && touch.who != lastWho) {
            svg.format("%s%s", touch.who == cell.firstEntry ? "" : " ", map.names[touch.who]);
        }
        lastWho = touch.who;
    });
}

void writeCellTitle(SvgWriter& svg, int disk, int track, const Cell& cell) {
    svg.text("<title>");
    if (cell.table) svg.text(cell.entryCount > 0 ? "file table; " : "file table");
    writeEntryNames(svg, disk, track, cell);
    if (!cell.table && cell.entryCount == 0) svg.text("free");
    forEachTouch(cell, disk, track, [&](const Touch& touch) {
        if (touch.begins) svg.format("; %s begins here", map.names[touch.who]);
    });
    svg.format("\ndrive %c, track %d (cylinder %d, head %d), sector %d\n", 'A' + disk, track,
               track / 2, track % 2, cell.r);
    if (!cell.record.stored()) {
        svg.text(cell.r < kSectorNumbers ? "not in the image"
                                         : "no sector ID can hold this number");
    } else {
        const StoredSector& sector = cell.record;
        const std::uint64_t left =
            map.fileSize > sector.position ? map.fileSize - sector.position : 0;
        const int held = static_cast<int>(std::min<std::uint64_t>(sector.dataSize, left));
        svg.format("stored as C %d H %d R %d N %d, %d bytes", sector.id.c, sector.id.h, sector.id.r,
                   sector.id.n, held);
        if (held < sector.dataSize) svg.format(" of %d (the file ends)", sector.dataSize);
        if (cell.notFound) {
            svg.text("\nnot under the sector ID needed here");
        } else if (cell.missing) {
            svg.text("\nshort of the bytes needed here");
        }
        if (isReadErrorStatus(sector.status)) {
            svg.format("\nread error when dumped: status 0x%02X", sector.status);
        }
    }
    svg.text("</title>");
}

void writeCell(SvgWriter& svg, int disk, int track, const Cell& cell) {
    svg.format(
        "<g class=\"cell\" data-disk=\"%d\" data-track=\"%d\" data-r=\"%d\" data-state=\"%s\" "
        "data-entries=\"",
        disk, track, cell.r, stateName(cell.state));
    writeEntryNames(svg, disk, track, cell);
    svg.text("\">");
    writeCellTitle(svg, disk, track, cell);
    writeCellShapes(svg, cell, map.columnX[disk][cell.r], map.rowY[disk][track]);
    svg.text("</g>\n");
}

void writePanel(SvgWriter& svg, D88Image& image, int disk, Cursor& cursor) {
    const int x = map.panelX[disk];
    const int top = kMargin;
    selectDataDisk(image, disk);
    svg.format("<g class=\"panel\" data-disk=\"%d\">\n", disk);
    svg.format("<text x=\"%d\" y=\"%d\" font-size=\"12\" font-weight=\"bold\">Drive %c</text>", x,
               top + 11, 'A' + disk);
    svg.format("<text x=\"%d\" y=\"%d\" font-size=\"10\" fill=\"%s\">disk %d: ", x, top + 24,
               kLabelColour, disk);
    char name[4 * 32];
    static_assert(sizeof name >= 4 * D88Image::kNameLength, "room for every name decoded");
    svg.escaped(name, decodeDiskName(image.diskName(), name), true);
    svg.text("</text>\n");
    svg.format("<g font-size=\"%d\" fill=\"%s\" text-anchor=\"middle\">", kSmallFont, kLabelColour);
    for (int r = 0; r < kMapSectorNumbers; ++r) {
        if (!map.columnUsed[disk][r]) continue;
        svg.format("<text x=\"%d\" y=\"%d\">%d</text>", map.columnX[disk][r] + kCellWidth / 2,
                   top + kPanelHeaderHeight - 3, r);
    }
    svg.text("</g>\n");
    svg.format("<g font-size=\"%d\" fill=\"%s\" text-anchor=\"end\">", kSmallFont, kLabelColour);
    for (int track = 0; track < kMapTracks; ++track) {
        if (!map.rowUsed[disk][track]) continue;
        svg.format("<text x=\"%d\" y=\"%d\">%d</text>", x + kRowLabelWidth - 4,
                   map.rowY[disk][track] + kCellHeight - 1, track);
    }
    svg.text("</g>\n");
    for (int track = 0; track < kMapTracks; ++track) {
        if (!map.rowUsed[disk][track]) continue;
        forEachCell(disk, track, cursor,
                    [&](const Cell& cell) { writeCell(svg, disk, track, cell); });
    }
    svg.text("</g>\n");
}

// A sample cell of the key, and its line of text.
void writeKeyItem(SvgWriter& svg, int x, int y, const char* shapes, const char* label) {
    svg.format("<g transform=\"translate(%d %d)\">%s</g>", x, y, shapes);
    svg.format("<text x=\"%d\" y=\"%d\" font-size=\"10\">%s</text>\n", x + 3 * kPitchX + 4,
               y + kCellHeight, label);
}

// The name of the file, without the directories before it.
const char* baseName(const char* path) {
    const char* base = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    return *base != '\0' ? base : path;
}

// The column beside the panels: the set's name, what the map holds, and
// what each kind of cell looks like.
void writeKey(SvgWriter& svg, int x, const char* setName) {
    int y = kMargin;
    svg.text("<g class=\"key\">\n");
    svg.format("<text x=\"%d\" y=\"%d\" font-size=\"14\" font-weight=\"bold\">", x, y + 13);
    const char* base = baseName(setName);
    svg.escaped(base, std::strlen(base), true);
    svg.text("</text>\n");
    y += kKeyLine + 6;

    char line[128];
    const auto writeLine = [&](const char* text) {
        svg.format("<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"%s\">%s</text>\n", x, y + 10,
                   kLabelColour, text);
        y += kNoteLine + 1;
    };
    if (map.diskCount == 0) {
        writeLine("no D88 disk found: nothing to draw");
        y += 3 * (kNoteLine + 1);
    } else {
        const auto count = [](CellState state) { return map.cellCount[static_cast<int>(state)]; };
        writeLine(map.diskCount == 1 ? "one disk: drive A" : "two disks: drives A and B");
        std::snprintf(line, sizeof line, "%d entr%s drawn", map.entriesDrawn,
                      map.entriesDrawn == 1 ? "y" : "ies");
        writeLine(line);
        const int missing = count(CellState::Missing), errors = count(CellState::Error),
                  shared = count(CellState::Shared);
        std::snprintf(line, sizeof line, "%d sector%s missing, %d with read errors", missing,
                      missing == 1 ? "" : "s", errors);
        writeLine(line);
        std::snprintf(line, sizeof line, "%d sector%s shared by entries", shared,
                      shared == 1 ? "" : "s");
        writeLine(line);
    }
    y += 10;

    char shapes[512];
    char colours[3][8];
    for (int i = 0; i < 3; ++i) entryColour(i, colours[i]);
    std::snprintf(shapes, sizeof shapes,
                  "<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>"
                  "<path d=\"M0 0h%dl-%d %dz\" fill=\"%s\"/>"
                  "<rect x=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>"
                  "<rect x=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>",
                  kCellWidth, kCellHeight, colours[0], kBeginMark, kBeginMark, kBeginMark,
                  kSharedMark, kPitchX, kCellWidth, kCellHeight, colours[1], 2 * kPitchX,
                  kCellWidth, kCellHeight, colours[2]);
    writeKeyItem(svg, x, y, shapes, "an entry's bytes, a colour each;");
    y += kKeyLine - 4;
    svg.format("<text x=\"%d\" y=\"%d\" font-size=\"10\">a corner where it begins</text>\n",
               x + 3 * kPitchX + 4, y + kCellHeight);
    y += kKeyLine;
    std::snprintf(shapes, sizeof shapes,
                  "<rect x=\"0.5\" y=\"0.5\" width=\"%d\" height=\"%d\" fill=\"%s\" "
                  "stroke=\"%s\"/><rect width=\"%d\" height=\"%d\" fill=\"url(#%s)\"/>",
                  kCellWidth - 1, kCellHeight - 1, colours[0], kSharedMark, kCellWidth, kCellHeight,
                  kStripesId);
    writeKeyItem(svg, x, y, shapes, "shared by two or more entries");
    y += kKeyLine;
    std::snprintf(shapes, sizeof shapes, "<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>",
                  kCellWidth, kCellHeight, kTableFill);
    writeKeyItem(svg, x, y, shapes, "the file table");
    y += kKeyLine;
    std::snprintf(
        shapes, sizeof shapes,
        "<rect x=\"0.5\" y=\"0.5\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>",
        kCellWidth - 1, kCellHeight - 1, kFreeFill, kFreeEdge);
    writeKeyItem(svg, x, y, shapes, "free: stored, used by none");
    y += kKeyLine;
    std::snprintf(shapes, sizeof shapes,
                  "<rect x=\"0.5\" y=\"0.5\" width=\"%d\" height=\"%d\" fill=\"%s\" "
                  "stroke=\"%s\"/><rect width=\"%d\" height=\"%d\" fill=\"url(#%s)\"/>",
                  kCellWidth - 1, kCellHeight - 1, kMissingFill, kMissingMark, kCellWidth,
                  kCellHeight, kHatchId);
    writeKeyItem(svg, x, y, shapes, "missing: needed, not held whole");
    y += kKeyLine;
    std::snprintf(shapes, sizeof shapes,
                  "<rect x=\"0.5\" y=\"0.5\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>"
                  "<path d=\"M1 1l%d %dm0 %dl%d %d\" stroke=\"%s\" stroke-width=\"1.6\"/>",
                  kCellWidth - 1, kCellHeight - 1, kFreeFill, kFreeEdge, kCellWidth - 2,
                  kCellHeight - 2, -(kCellHeight - 2), -(kCellWidth - 2), kCellHeight - 2,
                  kErrorMark);
    writeKeyItem(svg, x, y, shapes, "read error when the disk was dumped");
    y += kKeyLine + 8;
    for (const char* note : kNotes) {
        svg.format("<text x=\"%d\" y=\"%d\" font-size=\"10\" fill=\"%s\">%s</text>\n", x, y + 9,
                   kLabelColour, note);
        y += kNoteLine;
    }
    svg.text("</g>\n");
}

}  // namespace

void drawSetMap(D88Image& image, const char* setName, TextSink& out,
                ShiftJisDecoder decodeShiftJis) {
    diskNameDecoder = decodeShiftJis;
    map.diskCount = std::min(image.diskCount(), kMapDisks);
    readTableRun(image, map.tableRun);
    for (int number = 0; number < kTableEntryCount; ++number) {
        map.entries[number] = decodeEntry(map.tableRun + kTableStart + number * kTableEntrySize);
        formatEntryName(number, map.entries[number].drive, map.names[number]);
    }
    map.fileSize = image.fileSize();
    gatherTouches(image);
    gatherOwned(image);
    layOut(image);

    int keyX = kMargin;
    int bottom = kKeyHeight;
    for (int disk = 0; disk < map.diskCount; ++disk) {
        keyX = map.panelX[disk] + map.panelWidth[disk] + kPanelGap;
        bottom = std::max(bottom, map.panelHeight[disk]);
    }
    const int width = keyX + kKeyWidth + kMargin;
    const int height = bottom + kMargin;

    SvgWriter svg(out);
    svg.text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    svg.format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"d88map\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\">\n",
        width, height, width, height);
    svg.text("<title>Map of ");
    svg.escaped(setName, std::strlen(setName), true);
    svg.text("</title>\n");
    svg.format(
        "<defs><pattern id=\"%s\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"1.6\" height=\"4\" fill=\"%s\" "
        "fill-opacity=\"0.55\"/></pattern>",
        kStripesId, kSharedMark);
    svg.format(
        "<pattern id=\"%s\" width=\"3\" height=\"3\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(-45)\"><rect width=\"1.2\" height=\"3\" fill=\"%s\"/>"
        "</pattern></defs>\n",
        kHatchId, kMissingMark);
    svg.format("<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);

    Cursor cursor;
    for (int disk = 0; disk < map.diskCount; ++disk) writePanel(svg, image, disk, cursor);
    writeKey(svg, keyX, setName);
    svg.text("</svg>\n");
}
