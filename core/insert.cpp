#include "core/insert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int kNone = -1;

// Why an entry file was refused. An entry gets a line for each reason
// found, each reason once, in this order: the order of the checks.
enum class Refusal {
    NotAFile,          // something other than a regular file stands at the name
    CannotRead,        // reason: why
    TooLong,           // value: the file's length
    NoDriveB,          // a drive-B entry of a one-disk set
    NoFirstSector,     // the entry's first sector is not in the set
    WhereNoSector,     // value: offset in the file of the first byte that cannot go in
    ChangesLayout,     // its bytes fall on a disk header or a sector record header
    ChangesTable,      // its bytes fall on the file table and change it
    ChangedWhileRead,  // the file read differently the second time
    Disagrees,         // other: an entry sharing bytes whose file says otherwise
    ChangesFileless,   // other: an entry without a file whose bytes it would change
    FoldsOntoItself,   // its run passes over the same bytes twice, and its file disagrees there
    NotAsGiven,        // it would not extract as given, for no reason found above
    Kinds
};
constexpr int kRefusalKinds = static_cast<int>(Refusal::Kinds);

// What one refusal of an entry says beside its reason.
struct RefusalNote {
    long long value = 0;
    const char* reason = "";
    int other = kNone;
};

struct EntryState {
    bool offered = false;   // a file stands at its name
    bool patched = false;   // its bytes went into the new set
    unsigned refusals = 0;  // a bit for each Refusal found
    RefusalNote notes[kRefusalKinds];
    std::uint64_t hash = 0;  // of the file's bytes as put, zero-padded
};
static_assert(kRefusalKinds <= 32, "a bit for each reason");

// A stretch of the set that an entry's bytes were copied to.
struct Stretch {
    std::uint64_t position;
    std::int32_t length;
    std::int32_t entry;
};
// An entry's run takes at most one stretch per sector-length step.
constexpr int kMaxStepsPerRun = (kMaxRunBytes + kDataSectorBytes - 1) / kDataSectorBytes + 1;
constexpr int kMaxStretches = kTableEntryCount * kMaxStepsPerRun;
// A set holds at most 64 disks of 164 tracks each.
constexpr int kMaxTrackStarts = D88Image::kMaxDisks * D88Image::kTrackCount;

// One run's working state; static, as the buffers are large. Everything in
// it starts as zero, so it costs the program file nothing.
struct Work {
    FileTableEntry entries[kTableEntryCount];
    char names[kTableEntryCount][kEntryNameSize];
    int diskCount = 0;
    std::uint8_t tableRun[kTableRunBytes];     // the old set's table run
    std::uint8_t newTableRun[kTableRunBytes];  // the new set's
    std::uint8_t file[kMaxRunBytes + 1];       // an entry file, one byte more than fits
    std::uint8_t before[kMaxRunBytes];         // an entry's run in the old set
    std::uint8_t after[kMaxRunBytes];          // the same run in the new set
    Stretch stretches[kMaxStretches];          // in the order they were written
    int stretchCount = 0;
    // The set's bytes by who wrote them last: stretches in position order,
    // each from its position up to the next one's, kNone where none did.
    struct Writer {
        std::uint64_t position;
        std::int32_t entry;
    };
    Writer writers[2 * kMaxStretches + 1];
    int writerCount = 0;
    // Stretch numbers in order of their first byte, then of their end; and
    // the stretches covering the bytes being ordered, as a heap by number.
    std::int32_t byStart[kMaxStretches];
    std::int32_t byEnd[kMaxStretches];
    std::int32_t covering[kMaxStretches];
    bool ended[kMaxStretches];
    std::uint64_t trackStarts[kMaxTrackStarts];
};
Work work;
// Kept apart from Work: its non-zero initial values would otherwise put all
// of Work's buffers into the program file.
EntryState entryStates[kTableEntryCount];

// Notes a reason to refuse the entry; the first note of each reason is the
// one told.
bool refuse(int number, Refusal refusal, long long value = 0, int other = kNone,
            const char* reason = "") {
    EntryState& state = entryStates[number];
    const unsigned bit = 1u << static_cast<int>(refusal);
    if ((state.refusals & bit) == 0) {
        state.refusals |= bit;
        state.notes[static_cast<int>(refusal)] = {value, reason, other};
    }
    return false;
}

bool refuseUnreadable(int number, const char* reason) {
    return refuse(number, Refusal::CannotRead, 0, kNone, reason);
}

// FNV-1a: tells whether a file read the same twice.
std::uint64_t hashOf(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

// Calls visit(runOffset, position, length) for each stretch of the entry's
// own bytes that the set holds: found sectors, as much of each as its
// record stores and the set holds.
template <typename Visit>
void forEachHeldStretch(D88Image& image, const FileTableEntry& entry, std::uint64_t setSize,
                        Visit&& visit) {
    const std::int64_t from = entry.offset;
    const std::int64_t to = entry.runBytes();
    forEachEntryPiece(image, entry, [&](const RunPiece& piece) {
        if (!piece.found || piece.position >= setSize) return true;
        std::int64_t held = piece.stored;
        if (setSize - piece.position < static_cast<std::uint64_t>(held)) {
            held = static_cast<std::int64_t>(setSize - piece.position);
        }
        const std::int64_t start = std::max(piece.runOffset, from);
        const std::int64_t end = std::min(piece.runOffset + held, to);
        if (end > start) visit(start, piece.position + (start - piece.runOffset), end - start);
        return true;
    });
}

// A file length as a refusal's value.
long long lengthValue(std::uint64_t length) {
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    return static_cast<long long>(std::min(length, kMost));
}

// Reads entry `number`'s file into work.file, zero-padded to the entry's
// size; false (with the refusal noted) when it cannot be used.
bool readEntryFile(int number, const EntryFileStatus& status, EntryFiles& files) {
    const int size = work.entries[number].sizeBytes();
    switch (status.kind) {
        case EntryFileStatus::Absent:
        case EntryFileStatus::NotRegular:
            return refuse(number, Refusal::NotAFile);
        case EntryFileStatus::Unreadable:
            return refuseUnreadable(number, status.reason);
        case EntryFileStatus::Regular:
            break;
    }
    // A file longer than its entry is refused without reading it.
    if (status.length > static_cast<std::uint64_t>(size)) {
        return refuse(number, Refusal::TooLong, lengthValue(status.length));
    }
    const char* reason = "";
    const long long length =
        files.read(work.names[number], work.file, static_cast<std::size_t>(size) + 1, &reason);
    if (length < 0) return refuseUnreadable(number, reason);
    if (length > size) {
        // It grew since its length was asked: its length now, still unread.
        const EntryFileStatus now = files.check(work.names[number]);
        const std::uint64_t grown = std::max(now.length, static_cast<std::uint64_t>(length));
        return refuse(number, Refusal::TooLong, lengthValue(grown));
    }
    std::memset(work.file + length, 0, static_cast<std::size_t>(size - length));
    return true;
}

// Checks one entry's file against the original set and, when it can go in,
// copies its bytes into `set`, noting where they went.
void putEntry(int number, D88Image& original, std::uint8_t* set, std::uint64_t setSize) {
    const FileTableEntry& entry = work.entries[number];
    const int size = entry.sizeBytes();
    if (isSkipped(entry, work.diskCount)) {
        refuse(number, Refusal::NoDriveB);
        return;
    }
    if (size == 0) return;  // an empty file for an empty entry: nothing to put
    entryStates[number].hash = hashOf(work.file, static_cast<std::size_t>(size));
    // An unchanged file goes back whatever the set lacks: it is what an
    // extraction gave, zeros where the set holds nothing.
    const bool found = readEntryRun(original, entry, work.before).inRun > 0;
    const bool unchanged = found && std::memcmp(work.before + entry.offset, work.file,
                                                static_cast<std::size_t>(size)) == 0;
    if (!unchanged) {
        RunPiece first;
        forEachEntryPiece(original, entry, [&](const RunPiece& piece) {
            first = piece;
            return false;
        });
        if (!first.found) {
            refuse(number, Refusal::NoFirstSector);
            return;
        }
        // Bytes the set holds nowhere must be zero, as they extract.
        std::int64_t heldUpTo = entry.offset;  // stretches come in run order
        std::int64_t badByte = -1;
        const auto checkGap = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t at = from; at < to && badByte < 0; ++at) {
                if (work.file[at - entry.offset] != 0) badByte = at - entry.offset;
            }
        };
        forEachHeldStretch(original, entry, setSize,
                           [&](std::int64_t runOffset, std::uint64_t, std::int64_t length) {
                               checkGap(heldUpTo, runOffset);
                               heldUpTo = runOffset + length;
                           });
        checkGap(heldUpTo, entry.runBytes());
        if (badByte >= 0) {
            refuse(number, Refusal::WhereNoSector, badByte);
            return;
        }
    }
    forEachHeldStretch(original, entry, setSize,
                       [&](std::int64_t runOffset, std::uint64_t position, std::int64_t length) {
                           std::memcpy(set + position, work.file + (runOffset - entry.offset),
                                       static_cast<std::size_t>(length));
                           if (work.stretchCount < kMaxStretches) {
                               work.stretches[work.stretchCount++] = {
                                   position, static_cast<std::int32_t>(length), number};
                           }
                       });
    entryStates[number].patched = true;
}

// Orders every byte the entries' files were copied to by who wrote it
// last: a later stretch wins where stretches overlap, as its copy came
// later. Once, after every file is in; each question is then a search.
void orderWriters() {
    const int count = work.stretchCount;
    const auto endOf = [](int i) {
        return work.stretches[i].position + static_cast<std::uint64_t>(work.stretches[i].length);
    };
    for (int i = 0; i < count; ++i) work.byStart[i] = work.byEnd[i] = i;
    std::sort(work.byStart, work.byStart + count,
              [](int a, int b) { return work.stretches[a].position < work.stretches[b].position; });
    std::sort(work.byEnd, work.byEnd + count, [&](int a, int b) { return endOf(a) < endOf(b); });
    // Where stretches begin or end, in order: between two such places the
    // covering stretches stay the same, and the latest of them is the writer.
    bool* ended = work.ended;
    std::fill(ended, ended + count, false);
    int covering = 0, starting = 0, ending = 0;
    work.writerCount = 0;
    while (starting < count || ending < count) {
        const std::uint64_t at = starting < count
                                     ? std::min(work.stretches[work.byStart[starting]].position,
                                                endOf(work.byEnd[ending]))
                                     : endOf(work.byEnd[ending]);
        for (; ending < count && endOf(work.byEnd[ending]) == at; ++ending) {
            ended[work.byEnd[ending]] = true;
        }
        for (; starting < count && work.stretches[work.byStart[starting]].position == at;
             ++starting) {
            work.covering[covering++] = work.byStart[starting];
            std::push_heap(work.covering, work.covering + covering);
        }
        while (covering > 0 && ended[work.covering[0]]) {
            std::pop_heap(work.covering, work.covering + covering--);
        }
        const int entry = covering > 0 ? work.stretches[work.covering[0]].entry : kNone;
        if (work.writerCount == 0 || work.writers[work.writerCount - 1].entry != entry) {
            work.writers[work.writerCount++] = {at, entry};
        }
    }
}

// The entry whose bytes were copied last to set position `position`;
// kNone when no entry's were.
int lastWriterOf(std::uint64_t position) {
    const Work::Writer* begin = work.writers;
    const Work::Writer* after =
        std::upper_bound(begin, begin + work.writerCount, position,
                         [](std::uint64_t at, const Work::Writer& w) { return at < w.position; });
    return after == begin ? kNone : after[-1].entry;
}

// The set position of byte `runOffset` of the entry's run in `original`;
// false when the set does not hold it.
bool positionOfRunByte(D88Image& original, const FileTableEntry& entry, std::int64_t runOffset,
                       std::uint64_t* position) {
    bool held = false;
    forEachEntryPiece(original, entry, [&](const RunPiece& piece) {
        if (runOffset >= piece.runOffset + piece.length) return true;
        held = piece.found && runOffset - piece.runOffset < piece.stored;
        *position = piece.position + static_cast<std::uint64_t>(runOffset - piece.runOffset);
        return false;
    });
    return held;
}

// Whether the new set differs from the old in the `length` bytes at
// `position`, which the reader takes as the set's layout; if so, every
// entry that wrote such a byte is refused.
bool layoutChanged(D88Image& original, const std::uint8_t* set, std::uint64_t position,
                   std::uint64_t length) {
    std::uint8_t old[D88Image::kDiskHeaderSize];
    const std::size_t got = original.readBytes(position, old, static_cast<std::size_t>(length));
    if (std::memcmp(old, set + position, got) == 0) return false;
    for (std::size_t i = 0; i < got; ++i) {
        if (old[i] == set[position + i]) continue;
        const int writer = lastWriterOf(position + i);
        if (writer != kNone) refuse(writer, Refusal::ChangesLayout);
    }
    return true;
}

// No real set comes near this many records in its tracks, counted over
// every disk, each record once however many tracks walk it; a set that
// holds more is refused rather than checked for longer than reading it
// takes. (A set within kMaxSetBytes holds at most a little over four
// million.)
constexpr long kMaxRecordsChecked = 8 * 1000 * 1000;

enum class LayoutCheck { Kept, Changed, TooManyRecords };

// An edit may not change what the reader takes as the set's layout: every
// disk header (its name, size and track table) and every sector record
// header on any track of any disk. The tracks of every disk are walked
// together, each record once however many tracks walk it, and every change
// names the entries to blame.
LayoutCheck checkLayout(D88Image& original, const std::uint8_t* set) {
    LayoutCheck result = LayoutCheck::Kept;
    int starts = 0;
    for (int disk = 0; disk < original.diskCount(); ++disk) {
        if (layoutChanged(original, set, original.diskOffset(disk), D88Image::kDiskHeaderSize)) {
            result = LayoutCheck::Changed;
        }
        if (!original.selectDisk(disk)) continue;
        for (int track = 0; track < D88Image::kTrackCount; ++track) {
            std::uint64_t start;
            if (original.trackStart(track, &start)) work.trackStarts[starts++] = start;
        }
    }
    long records = 0;
    // Counts each record it is shown and checks its header; false once there
    // are too many.
    const auto check = [&](std::uint64_t at) {
        if (++records > kMaxRecordsChecked) {
            result = LayoutCheck::TooManyRecords;
            return false;
        }
        if (layoutChanged(original, set, at, SectorHeader::kSize)) result = LayoutCheck::Changed;
        return true;
    };
    struct Checker : RecordVisitor {
        decltype(check)& checkRecord;
        explicit Checker(decltype(check)& c) : checkRecord(c) {}
        bool record(std::uint64_t at, const SectorHeader&, const RecordWalks&) override {
            return checkRecord(at);
        }
    } checker(check);
    if (original.forEachRecordOfWalks(work.trackStarts, starts, checker)) return result;
    // Without the memory to walk them together: each place tracks begin at,
    // walked once.
    std::sort(work.trackStarts, work.trackStarts + starts);
    starts = static_cast<int>(std::unique(work.trackStarts, work.trackStarts + starts) -
                              work.trackStarts);
    for (int i = 0; i < starts && result != LayoutCheck::TooManyRecords; ++i) {
        original.forEachRecordAt(work.trackStarts[i],
                                 [&](std::uint64_t at, const SectorHeader&) { return check(at); });
    }
    return result;
}

void printRefusal(int number, Refusal refusal, RefusalSink& sink) {
    const RefusalNote& state = entryStates[number].notes[static_cast<int>(refusal)];
    const char* name = work.names[number];
    char line[256];
    switch (refusal) {
        case Refusal::Kinds:
            return;
        case Refusal::NotAFile:
            std::snprintf(line, sizeof line, "%s: not a regular file\n", name);
            break;
        case Refusal::CannotRead:
            std::snprintf(line, sizeof line, "%s: cannot read the file: %s\n", name, state.reason);
            break;
        case Refusal::TooLong:
            std::snprintf(line, sizeof line, "%s: %lld bytes do not fit in an entry of %d\n", name,
                          state.value, work.entries[number].sizeBytes());
            break;
        case Refusal::NoDriveB:
            std::snprintf(line, sizeof line,
                          "%s: the set holds one disk, so drive B's entries cannot be written\n",
                          name);
            break;
        case Refusal::NoFirstSector:
            std::snprintf(
                line, sizeof line,
                "%s: the entry's first sector is not in the set, so it cannot be written\n", name);
            break;
        case Refusal::WhereNoSector:
            std::snprintf(line, sizeof line,
                          "%s: byte %lld of the file falls where the set holds no sector; only "
                          "zeros can go there\n",
                          name, state.value);
            break;
        case Refusal::ChangesTable:
            std::snprintf(line, sizeof line,
                          "%s: its bytes fall on the file table and would change it\n", name);
            break;
        case Refusal::ChangesLayout:
            std::snprintf(line, sizeof line, "%s: its bytes would change how the set is laid out\n",
                          name);
            break;
        case Refusal::Disagrees:
            std::snprintf(line, sizeof line,
                          "%s: shares bytes of the set with %s, and the two files disagree there\n",
                          name, work.names[state.other]);
            break;
        case Refusal::ChangesFileless:
            std::snprintf(line, sizeof line,
                          "%s: shares bytes of the set with %s, which has no entry file, and "
                          "would change it\n",
                          name, work.names[state.other]);
            break;
        case Refusal::FoldsOntoItself:
            std::snprintf(line, sizeof line,
                          "%s: its run passes over the same bytes of the set more than once, "
                          "and the file disagrees with itself there\n",
                          name);
            break;
        case Refusal::ChangedWhileRead:
            std::snprintf(line, sizeof line,
                          "%s: the file changed while it was being read; nothing of it can be "
                          "trusted\n",
                          name);
            break;
        case Refusal::NotAsGiven:
            std::snprintf(line, sizeof line, "%s: would not extract from the new set as given\n",
                          name);
            break;
    }
    sink.refusal(line);
}

// Every line of every entry refused: in table order, an entry's in the
// order of Refusal.
void printRefusals(RefusalSink& sink) {
    for (int number = 0; number < kTableEntryCount; ++number) {
        for (int kind = 0; kind < kRefusalKinds; ++kind) {
            if ((entryStates[number].refusals & (1u << kind)) != 0) {
                printRefusal(number, static_cast<Refusal>(kind), sink);
            }
        }
    }
}

bool anyRefusal() {
    for (const EntryState& state : entryStates) {
        if (state.refusals != 0) return true;
    }
    return false;
}

}  // namespace

InsertResult insertFiles(D88Image& original, std::uint8_t* set, std::size_t size, D88Image& updated,
                         EntryFiles& files, RefusalSink& sink) {
    InsertResult result;
    for (EntryState& state : entryStates) state = EntryState();
    work.stretchCount = 0;
    work.diskCount = original.diskCount();
    const RunFound tableFound = readTableRun(original, work.tableRun);
    const std::uint8_t* table = work.tableRun + kTableStart;

    // Each entry file goes in, in table order; a later entry's bytes win
    // where two share the set.
    for (int number = 0; number < kTableEntryCount; ++number) {
        FileTableEntry& entry = work.entries[number];
        entry = decodeEntry(table + number * kTableEntrySize);
        formatEntryName(number, entry.drive, work.names[number]);
        const EntryFileStatus status = files.check(work.names[number]);
        if (status.kind == EntryFileStatus::Absent) continue;
        ++result.filesFound;
        entryStates[number].offered = true;
        if (readEntryFile(number, status, files)) putEntry(number, original, set, size);
    }

    orderWriters();

    // The layout check runs whenever a byte went in, and goes on past its
    // first finding, so that every entry to blame is named.
    const LayoutCheck layout =
        work.stretchCount > 0 ? checkLayout(original, set) : LayoutCheck::Kept;
    if (layout == LayoutCheck::TooManyRecords) {
        printRefusals(sink);
        sink.refusal(
            "d88insert: the set's tracks hold too many sector records to check that none "
            "would change\n");
        return result;
    }

    // Read the new set back as an extraction would, unless its layout
    // changed: with the same layout, the same table and every entry as it
    // should be. Entries refused before going in are left as they were, so
    // the others are still checked.
    const char* setLine = nullptr;  // a refusal of the set as a whole, if any
    const bool readBack = layout == LayoutCheck::Kept;
    if (readBack) {
        if (!updated.openMemory(set, size)) {
            printRefusals(sink);
            sink.refusal("d88insert: not enough memory to read the new set back\n");
            return result;
        }
        const RunFound newTableFound = readTableRun(updated, work.newTableRun);
        const std::uint8_t* newTable = work.newTableRun + kTableStart;
        if (newTableFound.inWindow != tableFound.inWindow ||
            std::memcmp(newTable, table, kTableBytes) != 0) {
            // Who wrote the first table byte that differs.
            std::int64_t differs = 0;
            while (differs < kTableBytes && newTable[differs] == table[differs]) ++differs;
            int writer = kNone;
            forEachTablePiece(original, [&](const RunPiece& piece) {
                const std::int64_t at = kTableStart + differs - piece.runOffset;
                if (at >= piece.length) return true;
                if (piece.found && at < piece.stored) {
                    writer = lastWriterOf(piece.position + static_cast<std::uint64_t>(at));
                }
                return false;
            });
            if (writer != kNone) {
                refuse(writer, Refusal::ChangesTable);
            } else {
                setLine = "d88insert: the new set's file table would not read as the set's\n";
            }
        }
    }
    for (int number = 0; number < kTableEntryCount && readBack; ++number) {
        const FileTableEntry& entry = work.entries[number];
        const int entrySize = entry.sizeBytes();
        if (isSkipped(entry, work.diskCount) || entrySize == 0) continue;
        EntryState& state = entryStates[number];
        // A file that was refused before going in: what the entry should
        // read as is not known.
        if (state.offered && !state.patched) continue;
        const RunFound before = readEntryRun(original, entry, work.before);
        const RunFound after = readEntryRun(updated, entry, work.after);
        const std::uint8_t* was = work.before + entry.offset;
        const std::uint8_t* now = work.after + entry.offset;
        const std::size_t bytes = static_cast<std::size_t>(entrySize);
        // What the entry should read as now: its file, or its old bytes.
        const std::uint8_t* want = was;
        if (state.patched) {
            const char* reason = "";
            const long long length = files.read(work.names[number], work.file, bytes + 1, &reason);
            if (length < 0 || length > entrySize) {
                refuse(number, Refusal::ChangedWhileRead);
                continue;
            }
            std::memset(work.file + length, 0, bytes - static_cast<std::size_t>(length));
            if (hashOf(work.file, bytes) != state.hash) {
                refuse(number, Refusal::ChangedWhileRead);
                continue;
            }
            want = work.file;
        }
        if ((before.inRun > 0) != (after.inRun > 0) || std::memcmp(now, want, bytes) != 0) {
            // Who wrote the first byte that differs.
            std::size_t differs = 0;
            while (differs < bytes && now[differs] == want[differs]) ++differs;
            std::uint64_t position = 0;
            int writer = kNone;
            if (differs < bytes &&
                positionOfRunByte(original, entry, entry.offset + std::int64_t(differs),
                                  &position)) {
                writer = lastWriterOf(position);
            }
            if (!state.patched && writer != kNone) {
                refuse(writer, Refusal::ChangesFileless, 0, number);
            } else if (writer == number) {
                refuse(number, Refusal::FoldsOntoItself);
            } else if (writer != kNone) {
                refuse(number, Refusal::Disagrees, 0, writer);
            } else {
                refuse(number, Refusal::NotAsGiven);
            }
            continue;
        }
        if ((before.inRun > 0) != (after.inRun > 0) || std::memcmp(was, now, bytes) != 0) {
            result.changed[number] = true;
            ++result.changedCount;
        }
    }

    printRefusals(sink);
    if (setLine != nullptr) sink.refusal(setLine);
    for (int number = 0; number < kTableEntryCount; ++number) {
        std::memcpy(result.names[number], work.names[number], kEntryNameSize);
    }
    result.accepted = !anyRefusal() && setLine == nullptr;
    return result;
}

void listChangedEntries(const InsertResult& result, TextSink& out) {
    for (int number = 0; number < kTableEntryCount; ++number) {
        if (!result.changed[number]) continue;
        out.write(result.names[number], std::strlen(result.names[number]));
        out.write("\n", 1);
    }
}

int describeCopy(char* line, std::size_t size, const InsertResult& result, const char* searched,
                 const char* newName, const char* setName) {
    if (result.filesFound == 0) {
        return std::snprintf(line, size,
                             "d88insert: no entry file found in %s; %s is a copy of %s\n", searched,
                             newName, setName);
    }
    if (result.changedCount == 0) {
        return std::snprintf(line, size,
                             "d88insert: no entry file differs from the set; %s is a copy of %s\n",
                             newName, setName);
    }
    if (size > 0) line[0] = '\0';
    return 0;
}
