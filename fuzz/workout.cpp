/*
 * Puts one D88 image through the reader, the extractor, the inserter and both commands for the
 * fuzz target, aborting wherever a check fails. workOutCore extracts every entry into memory,
 * inserts the same files back into a copy and requires that nothing changes. workOutReader selects
 * each disk and reads every listed sector in several ways, and checks that walking all tracks
 * together matches walking each alone. workOutInsert edits the files that workOutCommand's
 * d88extract left under FILES in the current directory, runs d88insert and reads each entry back
 * from the new set, so it must follow workOutCommand.
 */
#include "fuzz/workout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/extract_command.h"
#include "commands/insert_command.h"
#include "commands/shell.h"
#include "core/extract.h"
#include "core/insert.h"
#include "core/set_layout.h"
#include "image/d88_image.h"

namespace {

// The buffer is large; static keeps it off the stack.
D88Image reader;
// Every read in workOutTrack lands here, and nothing checks its contents: those reads only
// exercise the reader's bounds and failure paths.
std::uint8_t buffer[kMaxRunBytes];

// Runs are sized to end inside, on, and past sector boundaries.
constexpr int kRunLengths[] = {1, 256, 1000, 2816, 5121, 70000};
// Each run in workOutTrack is read under both ranges, because setSectorRange is called before the
// readSectors calls.
constexpr struct {
    int first;
    int last;
} kRanges[] = {{1, 16}, {1, 5}};
// The whole sweep is bounded: a set of 64 disks repeats the same few anyway.
constexpr int kDisksSwept = 4;

// Lists up to 64 sector IDs of four bytes each (C, H, R, N), reads each sector with room for 1024
// bytes and then for only 7, and reads runs from it at every length under both ranges.
void workOutTrack(int track) {
    std::uint8_t ids[4 * 64];
    const int listed = reader.listSectorIds(track, ids, sizeof ids);
    for (int i = 0; i < listed; i += 4) {
        const int c = ids[i], h = ids[i + 1], r = ids[i + 2], n = ids[i + 3];
        reader.readSector(track, c, h, r, n, buffer, 1024);
        reader.readSector(track, c, h, r, n, buffer, 7);
        for (const auto& range : kRanges) {
            reader.setSectorRange(range.first, range.last);
            for (int length : kRunLengths) {
                reader.readSectors(track, c, h, r, n, buffer, length);
                // Passes an N that differs from the stored one (3 when N is 1, otherwise 1), so
                // that readSectors meets a size code that does not match.
                reader.readSectors(track, c, h, r, n == 1 ? 3 : 1, buffer, length);
            }
        }
    }
}

// Walking the selected disk's tracks all at once must read, for each track,
// exactly the records that walking it alone reads; a difference aborts.
void workOutWalksTogether() {
    // Only tracks whose start is found are kept, packed from index 0, so walk w is the w-th stored
    // track and not track number w.
    std::uint64_t starts[D88Image::kTrackCount];
    int count = 0;
    for (int track = 0; track < D88Image::kTrackCount; ++track) {
        if (reader.trackStart(track, &starts[count])) ++count;
    }
    std::vector<std::vector<std::uint64_t>> alone(static_cast<std::size_t>(count));
    for (int walk = 0; walk < count; ++walk) {
        reader.forEachRecordAt(starts[walk], [&](std::uint64_t at, const SectorHeader&) {
            alone[walk].push_back(at);
            return true;
        });
    }
    struct Compare : RecordVisitor {
        std::vector<std::vector<std::uint64_t>>& expected;
        std::vector<std::size_t> next;
        explicit Compare(std::vector<std::vector<std::uint64_t>>& e)
            : expected(e), next(e.size(), 0) {}
        // next[walk] is the position of the next record that walk expects; a record out of that
        // order, or past the walk's end, aborts.
        bool record(std::uint64_t at, const SectorHeader&, const RecordWalks& walks) override {
            for (std::size_t walk = 0; walk < expected.size(); ++walk) {
                if (!walks.includes(static_cast<int>(walk))) continue;
                if (next[walk] >= expected[walk].size() || expected[walk][next[walk]] != at) {
                    std::abort();
                }
                ++next[walk];
            }
            return true;
        }
    } compare(alone);
    // When the combined walk fails nothing is compared; otherwise each walk must have been
    // consumed to its end, which catches records the combined walk skipped.
    if (!reader.forEachRecordOfWalks(starts, count, compare)) return;
    for (int walk = 0; walk < count; ++walk) {
        if (compare.next[walk] != alone[walk].size()) std::abort();
    }
}

}  // namespace

void workOutReader(const char* path) {
    if (!reader.open(path)) return;
    const int disks = reader.diskCount();
    // The loop runs one past the last disk, and the inner loop one past kTrackCount, so that
    // out-of-range indices also reach the reader.
    for (int disk = 0; disk <= disks; ++disk) {
        // Disks from kDisksSwept on are still selected but not swept.
        if (!reader.selectDisk(disk) || disk >= kDisksSwept) continue;
        workOutWalksTogether();
        for (int track = 0; track <= D88Image::kTrackCount; ++track) workOutTrack(track);
    }
    reader.close();
}

void workOutCommand(const char* path) {
    // The image is static and persists across inputs, so it is closed before each run.
    static D88Image image;  // the command expects an image that holds no file
    image.close();
    char program[] = "d88extract";
    char* argv[] = {program, const_cast<char*>(path), nullptr};
    runCommand(2, argv, image);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps extracted files in memory and offers them back for insertion.
class MemoryFiles : public ExtractSink, public EntryFiles, public RefusalSink {
  public:
    void listing(const char*) override {}
    void problem(const char*) override {}
    void refusal(const char*) override { refused_ = true; }
    // Files are kept by drive letter and entry number; a name that entryNumberOf rejects yields
    // CannotCreate and nothing is stored.
    FileResult put(const char* name, const std::uint8_t* data, std::size_t size) override {
        const int number = entryNumberOf(name);
        if (number < 0) return {FileOutcome::CannotCreate, ""};
        files_[name[0] - 'A'][number].assign(data, data + size);
        present_[name[0] - 'A'][number] = true;
        return {};
    }
    EntryFileStatus check(const char* name) override {
        EntryFileStatus status;
        const int number = entryNumberOf(name);
        if (number >= 0 && present_[name[0] - 'A'][number]) {
            status.kind = EntryFileStatus::Regular;
            status.length = files_[name[0] - 'A'][number].size();
        }
        return status;
    }
    // Copies at most room bytes and returns the count copied, so a short buffer gets a prefix of
    // the file.
    long long read(const char* name, std::uint8_t* dst, std::size_t room, const char**) override {
        const Bytes& bytes = files_[name[0] - 'A'][entryNumberOf(name)];
        const std::size_t length = bytes.size() < room ? bytes.size() : room;
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), dst);
        return static_cast<long long>(length);
    }
    bool refused() const { return refused_; }

  private:
    Bytes files_[2][kTableEntryCount];
    bool present_[2][kTableEntryCount] = {};
    bool refused_ = false;
};

Bytes readWhole(const std::string& path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    std::uint8_t chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

void writeWhole(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}  // namespace

// Extraction must round-trip: insertion is accepted, nothing is refused, no entry is counted as
// changed, and the copy still equals the input byte for byte. Returns false otherwise, which makes
// the caller abort.
bool workOutCore(const std::uint8_t* data, std::size_t size) {
    static D88Image original, updated;
    original.openMemory(data, size);
    static MemoryFiles files;
    // The static sink is reset, so that files from an earlier input neither feed this insertion
    // nor leave it refused.
    files = MemoryFiles();
    extractEntries(original, readSetTable(original, "input.d88", files), files);
    Bytes set(data, data + size);
    const InsertResult result =
        insertFiles(original, set.data(), set.size(), updated, files, files);
    return result.accepted && !files.refused() && result.changedCount == 0 &&
           std::equal(set.begin(), set.end(), data);
}

void workOutInsert(const char* path, std::uint32_t seed) {
    // Edit what the extraction left in FILES: flip a byte in one file, cut
    // another short, make a third one byte too long, as `seed` picks.
    char name[kEntryNameSize];
    int edited = 0;
    for (int number = 0; number < kTableEntryCount && edited < 4; ++number) {
        for (int drive : {0, 1}) {
            formatEntryName(number, drive, name);
            const std::string file = std::string("FILES/") + name;
            Bytes bytes = readWhole(file);
            if (bytes.empty()) continue;
            // Each edited file takes the next two bits of seed: 0 leaves it, 1 flips a byte, 2
            // cuts it to seed % size bytes, 3 adds a byte. With seed 9 (binary 1001), the first
            // file gets a flipped byte and the second is cut.
            const std::uint32_t pick = seed >> (2 * edited) & 3;
            if (pick == 1) bytes[seed % bytes.size()] ^= 0xA5;
            if (pick == 2) bytes.resize(seed % bytes.size());
            if (pick == 3) bytes.push_back(1);
            writeWhole(file, bytes);
            ++edited;
        }
    }
    static D88Image original, updated;
    original.close();
    updated.close();
    char program[] = "d88insert";
    char newSet[] = "new.d88";
    char* argv[] = {program, const_cast<char*>(path), newSet, nullptr};
    // When d88insert does not succeed, there is no new set to check.
    if (runInsert(3, argv, original, updated) != kExitSuccess) return;

    // Whatever was written must give every entry file back as it stands,
    // zero-padded to its entry's size.
    static D88Image check;
    if (!check.open(newSet)) std::abort();
    static std::uint8_t tableRun[kTableRunBytes];
    readTableRun(check, tableRun);
    const std::uint8_t* table = tableRun + kTableStart;
    static std::uint8_t run[kMaxRunBytes];
    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry entry = decodeEntry(table + number * kTableEntrySize);
        formatEntryName(number, entry.drive, name);
        const Bytes given = readWhole(std::string("FILES/") + name);
        if (given.empty() || isSkipped(entry, check.diskCount())) continue;
        readEntryRun(check, entry, run);
        // A file longer than its entry cannot come back whole, so meeting one here aborts.
        if (given.size() > static_cast<std::size_t>(entry.sizeBytes())) std::abort();
        for (std::size_t i = 0; i < static_cast<std::size_t>(entry.sizeBytes()); ++i) {
            const std::uint8_t want = i < given.size() ? given[i] : 0;
            // Bytes past the file's end must read as zero: a file cut to 10 bytes of a 1024-byte
            // entry reads back as its 10 bytes and then 1014 zeros, counted from the entry's
            // offset in the run.
            if (run[entry.offset + i] != want) std::abort();
        }
    }
    check.close();
}
