#include "tool/insert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "image/d88_image.h"
#include "platform/platform.h"
#include "tool/extract.h"
#include "tool/file_table.h"
#include "tool/replace_file.h"

namespace {

constexpr const char* kFilesDirectory = "FILES";
constexpr const char* kNoDirectorySwitch = "-d";
constexpr int kNone = -1;

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out, "Usage: %s [d88file] [newd88file] [-d]\n",
                 program != nullptr ? program : "d88insert");
    std::fputs("       -d : read the files from the current directory, not FILES\n", out);
}

// Why an entry file was refused; the first reason found is the one told.
enum class Refusal {
    None,
    NotAFile,       // something other than a regular file stands at the name
    CannotRead,     // value: errno
    TooLong,        // value: the file's length
    NoDriveB,       // a drive-B entry of a one-disk set
    NoFirstSector,  // the entry's first sector is not in the set
    WhereNoSector,  // value: offset in the file of the first byte that cannot go in
    ChangesTable,   // its bytes fall on the file table and change it
    ChangesLayout,  // its bytes change the set's disk headers
    Disagrees,      // other: an entry sharing bytes whose file says otherwise
    NotAsGiven,     // it would not extract as given, for no reason found above
};

struct EntryState {
    bool patched = false;  // its bytes went into the new set
    Refusal refusal = Refusal::None;
    long long value = 0;
    int other = kNone;
};

// One run's working state; static, as the buffers are large.
struct Work {
    FileTableEntry entries[kTableEntryCount];
    char names[kTableEntryCount][kEntryNameSize];
    EntryState state[kTableEntryCount];
    int diskCount = 0;
    std::uint8_t table[kTableBytes];
    std::uint8_t file[kTransferBufferSize + 1];  // an entry file, one byte more than fits
    std::uint8_t before[kTransferBufferSize];    // an entry's run in the original set
    std::uint8_t after[kTransferBufferSize];     // the same run in the new set
};
Work work;

// Where entry `number`'s file is read from.
void entryFilePath(int number, bool useFilesDirectory, char (&path)[64]) {
    std::snprintf(path, sizeof path, "%s%s", useFilesDirectory ? "FILES/" : "", work.names[number]);
}

bool refuse(int number, Refusal refusal, long long value = 0, int other = kNone) {
    EntryState& state = work.state[number];
    if (state.refusal == Refusal::None) {
        state.refusal = refusal;
        state.value = value;
        state.other = other;
    }
    return false;
}

int runLength(const FileTableEntry& entry) {
    return entry.offset + entry.sizeBytes();
}

// Reads the entry's run from `image` into `dst`; true when any byte of it is
// in the image, as when d88extract writes the entry's file.
bool readEntry(D88Image& image, const FileTableEntry& entry, std::uint8_t* dst) {
    selectDataDisk(image, entry.drive);
    const RunFound found =
        image.readRun(entry.track, entry.track / 2, entry.track % 2, entry.sector, kDataSizeCode,
                      dst, runLength(entry), entry.offset, runLength(entry));
    return found.inRun > 0;
}

// Calls visit(const RunPiece&) for each step of the entry's run in `image`,
// until visit returns false.
template <typename Visit>
void forEachEntryPiece(D88Image& image, const FileTableEntry& entry, Visit&& visit) {
    selectDataDisk(image, entry.drive);
    image.forEachRunPiece(entry.track, entry.track / 2, entry.track % 2, entry.sector,
                          kDataSizeCode, runLength(entry), visit);
}

// Calls visit(runOffset, position, length) for each stretch of the entry's
// own bytes that the set holds: found sectors, as much of each as its
// record stores and the file holds.
template <typename Visit>
void forEachHeldStretch(D88Image& image, const FileTableEntry& entry, std::uint64_t setSize,
                        Visit&& visit) {
    const std::int64_t from = entry.offset;
    const std::int64_t to = runLength(entry);
    forEachEntryPiece(image, entry, [&](const RunPiece& piece) {
        if (!piece.found || piece.position >= setSize) return true;
        std::int64_t held = piece.stored;
        if (setSize - piece.position < static_cast<std::uint64_t>(held)) {
            held = static_cast<std::int64_t>(setSize - piece.position);
        }
        const std::int64_t start = std::max(piece.runOffset, from);
        const std::int64_t end = std::min(piece.runOffset + held, to);
        if (end > start) {
            visit(start, piece.position + (start - piece.runOffset), end - start);
        }
        return true;
    });
}

// A file length as a refusal's value.
long long lengthValue(std::uint64_t length) {
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    return static_cast<long long>(std::min(length, kMost));
}

// Reads entry file `path` into work.file, zero-padded to the entry's size.
// False (with the refusal noted) when it cannot be used. A file longer than
// the entry is refused by the length the file system gives, without reading
// it; one that cannot be looked at is refused with the reason.
bool readEntryFile(int number, const char* path, int size) {
    const PathStatus status = pathStatus(path, Links::Follow);
    if (status.kind == PathKind::NotRegular) return refuse(number, Refusal::NotAFile);
    if (status.kind == PathKind::Failed) return refuse(number, Refusal::CannotRead, status.error);
    // Absent: it went away since it was found.
    if (status.kind == PathKind::Absent) return refuse(number, Refusal::CannotRead, ENOENT);
    if (status.length > static_cast<std::uint64_t>(size)) {
        return refuse(number, Refusal::TooLong, lengthValue(status.length));
    }
    std::FILE* file = openForReading(path);
    if (file == nullptr) return refuse(number, Refusal::CannotRead, errno);
    const std::size_t room = static_cast<std::size_t>(size) + 1;
    std::size_t length = 0;
    while (length < room) {
        const std::size_t got = std::fread(work.file + length, 1, room - length, file);
        if (got == 0) break;
        length += got;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    // It grew since its length was asked: its length now, still unread.
    std::uint64_t total = length;
    if (!failed && length == room && (!streamSize(file, &total) || total < length)) {
        total = length;
    }
    std::fclose(file);
    if (failed) return refuse(number, Refusal::CannotRead, error);
    if (length > static_cast<std::size_t>(size)) {
        return refuse(number, Refusal::TooLong, lengthValue(total));
    }
    std::memset(work.file + length, 0, static_cast<std::size_t>(size) - length);
    return true;
}

// Checks one entry's file against the original set and, when it can go in,
// writes its bytes into `set`.
void putEntry(int number, D88Image& original, std::uint8_t* set, std::uint64_t setSize) {
    const FileTableEntry& entry = work.entries[number];
    const int size = entry.sizeBytes();
    if (isSkipped(entry, work.diskCount)) {
        refuse(number, Refusal::NoDriveB);
        return;
    }
    if (size == 0) return;  // an empty file for an empty entry: nothing to put
    // An unchanged file goes back whatever the set lacks: it is what
    // d88extract gave, zeros where the set holds nothing.
    const bool found = readEntry(original, entry, work.before);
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
        checkGap(heldUpTo, runLength(entry));
        if (badByte >= 0) {
            refuse(number, Refusal::WhereNoSector, badByte);
            return;
        }
    }
    forEachHeldStretch(original, entry, setSize,
                       [&](std::int64_t runOffset, std::uint64_t position, std::int64_t length) {
                           std::memcpy(set + position, work.file + (runOffset - entry.offset),
                                       static_cast<std::size_t>(length));
                       });
    work.state[number].patched = true;
}

// The last entry put into the set, other than `number`, whose bytes cover
// set position `position`; kNone when there is none.
int writerOf(std::uint64_t position, int number, D88Image& original, std::uint64_t setSize) {
    int writer = kNone;
    for (int other = 0; other < kTableEntryCount; ++other) {
        if (other == number || !work.state[other].patched) continue;
        forEachHeldStretch(original, work.entries[other], setSize,
                           [&](std::int64_t, std::uint64_t at, std::int64_t length) {
                               if (position >= at && position < at + length) writer = other;
                           });
    }
    return writer;
}

// Reads the entry file again and checks that the new set gives it back.
void verifyEntry(int number, const char* path, D88Image& original, D88Image& updated,
                 const std::uint8_t* set, std::uint64_t setSize) {
    const FileTableEntry& entry = work.entries[number];
    const int size = entry.sizeBytes();
    if (!readEntryFile(number, path, size)) return;
    const bool found = readEntry(updated, entry, work.after);
    const std::uint8_t* got = work.after + entry.offset;
    if (found && std::memcmp(got, work.file, static_cast<std::size_t>(size)) == 0) return;
    // Find the first byte that differs and who wrote it last.
    int other = kNone;
    forEachHeldStretch(original, entry, setSize,
                       [&](std::int64_t runOffset, std::uint64_t position, std::int64_t length) {
                           for (std::int64_t i = 0; i < length && other == kNone; ++i) {
                               const std::int64_t at = runOffset - entry.offset + i;
                               if (set[position + i] != work.file[at]) {
                                   other = writerOf(position + i, number, original, setSize);
                               }
                           }
                       });
    if (other != kNone) {
        refuse(number, Refusal::Disagrees, 0, other);
    } else {
        refuse(number, Refusal::NotAsGiven);
    }
}

// Marks the entries whose bytes changed the file table.
void blameTableChange(D88Image& original, const std::uint8_t* set, std::uint64_t setSize) {
    selectTableDisk(original);
    original.forEachRunPiece(
        0, 0, 0, kTableFirstSector, kTableSectorSizeCode, kTableBufferSize,
        [&](const RunPiece& piece) {
            if (!piece.found) return true;
            for (int i = 0; i < piece.stored; ++i) {
                const std::int64_t runOffset = piece.runOffset + i;
                const std::uint64_t position = piece.position + static_cast<std::uint64_t>(i);
                if (runOffset < kTableStart || runOffset >= kTableStart + kTableBytes ||
                    position >= setSize || set[position] == work.table[runOffset - kTableStart]) {
                    continue;
                }
                const int writer = writerOf(position, kNone, original, setSize);
                if (writer != kNone) refuse(writer, Refusal::ChangesTable);
            }
            return true;
        });
}

void printRefusal(int number) {
    const EntryState& state = work.state[number];
    const char* name = work.names[number];
    switch (state.refusal) {
        case Refusal::None:
            return;
        case Refusal::NotAFile:
            std::fprintf(stderr, "%s: not a regular file\n", name);
            break;
        case Refusal::CannotRead:
            std::fprintf(stderr, "%s: cannot read the file: %s\n", name,
                         errorText(static_cast<int>(state.value)));
            break;
        case Refusal::TooLong:
            std::fprintf(stderr, "%s: %lld bytes do not fit in an entry of %d\n", name, state.value,
                         work.entries[number].sizeBytes());
            break;
        case Refusal::NoDriveB:
            std::fprintf(stderr,
                         "%s: the set holds one disk, so drive B's entries cannot be written\n",
                         name);
            break;
        case Refusal::NoFirstSector:
            std::fprintf(
                stderr, "%s: the entry's first sector is not in the set, so it cannot be written\n",
                name);
            break;
        case Refusal::WhereNoSector:
            std::fprintf(
                stderr,
                "%s: byte %lld of the file falls where the set holds no sector; only zeros "
                "can go there\n",
                name, state.value);
            break;
        case Refusal::ChangesTable:
            std::fprintf(stderr, "%s: its bytes fall on the file table and would change it\n",
                         name);
            break;
        case Refusal::ChangesLayout:
            std::fprintf(stderr, "%s: its bytes would change how the set is laid out\n", name);
            break;
        case Refusal::Disagrees:
            std::fprintf(stderr,
                         "%s: shares bytes of the set with %s, and the two files disagree there\n",
                         name, work.names[state.other]);
            break;
        case Refusal::NotAsGiven:
            std::fprintf(stderr, "%s: would not extract from the new set as given\n", name);
            break;
    }
}

}  // namespace

int runInsert(int argc, char** argv, D88Image& original, D88Image& updated) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, argv[0]);
        return std::fflush(stdout) == 0 ? kInsertWritten : kInsertRefused;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("d88insert " D88_VERSION);
        return std::fflush(stdout) == 0 ? kInsertWritten : kInsertRefused;
    }
    // -d only as the third argument: in place of a set's name it is a slip.
    const auto isSwitch = [&](int at) {
        return at < argc && std::strcmp(argv[at], kNoDirectorySwitch) == 0;
    };
    if (argc < 3 || argc > 4 || isSwitch(1) || isSwitch(2) || (argc == 4 && !isSwitch(3))) {
        printUsage(stderr, argc > 0 ? argv[0] : nullptr);
        return kInsertUsage;
    }
    const char* setPath = argv[1];
    const char* newPath = argv[2];
    const bool useFilesDirectory = argc != 4;
    for (EntryState& state : work.state) state = EntryState();

    if (!original.open(setPath)) {
        const OpenError error = original.openError();
        if (error == OpenError::StreamTooLong) {
            std::fprintf(stderr, "%s: the set is over %llu MiB; no set is that large\n", setPath,
                         static_cast<unsigned long long>(kMaxSetBytes >> 20));
        } else {
            std::fprintf(stderr, "%s: cannot open the set: %s\n", setPath,
                         errorText(original.openErrorNumber()));
        }
        return kInsertUsage;
    }
    // Never the set as its own output, by the same name or through a link.
    const FileIdentity& setIdentity = original.fileIdentity();
    if (pathStatus(newPath, Links::Own).identity.sameAs(setIdentity) ||
        pathStatus(newPath, Links::Follow).identity.sameAs(setIdentity)) {
        std::fprintf(stderr,
                     "%s: this is the set being read; choose another name for the new set\n",
                     newPath);
        return kInsertUsage;
    }
    const std::uint64_t setSize = original.fileSize();
    if (setSize > kMaxSetBytes) {
        std::fprintf(stderr, "%s: the set is over %llu MiB; no set is that large\n", setPath,
                     static_cast<unsigned long long>(kMaxSetBytes >> 20));
        return kInsertUsage;
    }
    // The one copy of the set in memory, which becomes the new set.
    const std::size_t length = static_cast<std::size_t>(setSize);
    std::unique_ptr<std::uint8_t[]> set(new (std::nothrow) std::uint8_t[length > 0 ? length : 1]);
    if (set == nullptr || original.readBytes(0, set.get(), length) != length) {
        std::fprintf(stderr, "%s: cannot read the set whole\n", setPath);
        return kInsertUsage;
    }

    work.diskCount = original.diskCount();
    int tableFound = 0;
    std::memcpy(work.table, readFileTable(original, &tableFound), kTableBytes);
    char path[64];
    int files = 0;
    for (int number = 0; number < kTableEntryCount; ++number) {
        FileTableEntry& entry = work.entries[number];
        entry = decodeEntry(work.table + number * kTableEntrySize);
        formatEntryName(number, entry.drive, work.names[number]);
        entryFilePath(number, useFilesDirectory, path);
        if (pathStatus(path, Links::Follow).kind == PathKind::Absent) continue;
        ++files;
        if (readEntryFile(number, path, entry.sizeBytes()))
            putEntry(number, original, set.get(), setSize);
    }

    // Read the new set back as d88extract would.
    updated.openMemory(set.get(), length);
    int newTableFound = 0;
    const std::uint8_t* newTable = readFileTable(updated, &newTableFound);
    if (std::memcmp(newTable, work.table, kTableBytes) != 0)
        blameTableChange(original, set.get(), setSize);
    const bool layoutKept = updated.diskCount() == work.diskCount;
    for (int number = 0; number < kTableEntryCount; ++number) {
        EntryState& state = work.state[number];
        if (!state.patched || state.refusal != Refusal::None) continue;
        if (!layoutKept) {
            refuse(number, Refusal::ChangesLayout);
            continue;
        }
        entryFilePath(number, useFilesDirectory, path);
        verifyEntry(number, path, original, updated, set.get(), setSize);
    }

    bool refused = false;
    for (int number = 0; number < kTableEntryCount; ++number) {
        if (work.state[number].refusal != Refusal::None) {
            refused = true;
            printRefusal(number);
        }
    }
    if (refused) {
        std::fprintf(stderr, "d88insert: nothing written\n");
        return kInsertRefused;
    }

    // The new set goes to a regular file or where nothing stands yet; a
    // link that leads nowhere is replaced itself, as any link at the name.
    // Never onto a device, a FIFO, a socket or a directory.
    const PathStatus output = pathStatus(newPath, Links::Follow);
    if (output.kind == PathKind::NotRegular) {
        std::fprintf(stderr, "%s: not a regular file; choose another name for the new set\n",
                     newPath);
        return kInsertRefused;
    }
    if (output.kind == PathKind::Failed && output.error != ENOENT) {
        std::fprintf(stderr, "%s: cannot write the new set: %s\n", newPath,
                     errorText(output.error));
        return kInsertRefused;
    }
    const ReplaceResult replaced = replaceFile(newPath, set.get(), length, original.fileIdentity());
    if (replaced.outcome != ReplaceOutcome::Replaced) {
        std::fprintf(
            stderr, "%s: cannot write the new set: %s\n", newPath,
            errorText(replaced.outcome == ReplaceOutcome::Protected ? EEXIST : replaced.error));
        return kInsertRefused;
    }
    if (files == 0) {
        std::fprintf(stderr, "d88insert: no entry file found in %s; %s is a copy of %s\n",
                     useFilesDirectory ? kFilesDirectory : "the current directory", newPath,
                     setPath);
    }
    // The entries whose extracted bytes changed, in table order. The new set
    // is written by now: a failure here is standard output's alone.
    int listError = 0;
    const auto noteListError = [&] {
        if (listError == 0) listError = errno != 0 ? errno : EIO;
    };
    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry& entry = work.entries[number];
        if (isSkipped(entry, work.diskCount)) continue;
        const bool before = readEntry(original, entry, work.before);
        const bool after = readEntry(updated, entry, work.after);
        const std::size_t size = static_cast<std::size_t>(entry.sizeBytes());
        if (before != after ||
            std::memcmp(work.before + entry.offset, work.after + entry.offset, size) != 0) {
            if (std::printf("%s\n", work.names[number]) < 0) noteListError();
        }
    }
    if (std::fflush(stdout) != 0) noteListError();
    if (std::ferror(stdout)) noteListError();
    if (listError != 0) {
        if (readerIsGone(listError)) listError = EPIPE;
        std::fprintf(stderr, "d88insert: cannot write the list of changed entries: %s\n",
                     errorText(listError));
        return kInsertRefused;
    }
    return kInsertWritten;
}
