// The page's side of the core: the same extraction, map and insertion as
// d88extract, d88map and d88insert, on bytes that the page's script copies
// into memory and reads back out. The script only moves bytes and draws;
// every line the page shows is made here or in the core, as the commands
// make it, and so is every rule about which files count.
//
// One set is held at a time. Each choice of files (a set, or entry files)
// starts with web_choice(), which returns its number: a later choice makes
// every earlier one stale, and each call that takes bytes or changes what
// the page holds names its choice and does nothing for a stale one. So a
// choice still being read when the next one is made never reaches memory
// that the next one owns.
//
// web_set_begin() makes room for a set's bytes, web_set_extract() lists and
// extracts it and draws its map; the results stay readable until the next
// set. An insertion offers the chosen files by name (web_insert_offer),
// takes the bytes of those that count (web_insert_target), and runs
// d88insert's checks on a fresh copy of the set (web_insert_run), each time
// from the set as it was chosen.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/extract.h"
#include "core/insert.h"
#include "core/lines.h"
#include "core/set_layout.h"
#include "core/set_map.h"
#include "image/d88_image.h"

namespace {

// The words the page gives the errors it meets, as it has always worded
// them.
constexpr const char kNoMemory[] = "Out of memory";
constexpr const char kCannotRead[] = "I/O error";

// Browsers drop a download whose name is too long (some past 255 bytes,
// some sooner): names made from the set's name keep to this many bytes.
constexpr std::size_t kMaxDownloadNameBytes = 200;

// Text that the page reads as one UTF-8 string.
class Text : public TextSink {
  public:
    void write(const char* text, std::size_t length) override { text_.append(text, length); }
    void add(const char* text) { text_.append(text); }
    void clear() { text_.clear(); }
    const char* c_str() const { return text_.c_str(); }

  private:
    std::string text_;
};

// An entry file of the extraction, kept in one block for all of them.
struct EntryFile {
    char name[kEntryNameSize] = {};
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Collects what d88extract prints and writes: the listing, the lines for
// standard error, and the entry files, which go into one block allocated
// once for the whole table.
class CollectingSink : public ExtractSink {
  public:
    ~CollectingSink() { std::free(block_); }

    // Empties everything.
    void clear() {
        listing_.clear();
        problems_.clear();
        count_ = 0;
        used_ = 0;
        room_ = 0;
        std::free(block_);
        block_ = nullptr;
    }
    // Room for `bytes` of entry files; a file that finds none is lost, as a
    // file that cannot be written is.
    void makeRoom(std::size_t bytes) {
        std::free(block_);
        block_ = static_cast<std::uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
        room_ = block_ != nullptr ? bytes : 0;
    }

    void listing(const char* text) override { listing_.add(text); }
    void problem(const char* line) override { problems_.add(line); }
    FileResult put(const char* name, const std::uint8_t* data, std::size_t size) override {
        if (count_ == kTableEntryCount || size > room_ - used_)
            return {FileOutcome::WriteFailed, kNoMemory};
        EntryFile& file = files_[count_++];
        std::memcpy(file.name, name, kEntryNameSize);
        file.name[kEntryNameSize - 1] = '\0';
        file.offset = used_;
        file.size = size;
        if (size > 0) std::memcpy(block_ + used_, data, size);
        used_ += size;
        return {FileOutcome::Written, ""};
    }

    Text& listingText() { return listing_; }
    Text& problemText() { return problems_; }
    int count() const { return count_; }
    const EntryFile* file(int index) const {
        return index >= 0 && index < count_ ? &files_[index] : nullptr;
    }
    const std::uint8_t* bytes(const EntryFile& file) const { return block_ + file.offset; }

  private:
    Text listing_;
    Text problems_;
    EntryFile files_[kTableEntryCount];
    int count_ = 0;
    std::uint8_t* block_ = nullptr;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
};

// An entry file offered for insertion: its name, its length, and the first
// bytes of it that the insertion may read (one more than any entry holds,
// so that a file too long is told as such).
constexpr std::size_t kMaxKeptBytes = kMaxRunBytes + 1;
struct OfferedFile {
    char name[kEntryNameSize] = {};
    int offer = -1;  // the choice's file that counts for the name
    EntryFileStatus status;
    std::size_t offset = 0;  // of its kept bytes in the offered block
    std::size_t kept = 0;
};

// Entry files as the page offers them, in place of the FILES directory:
// a name no file was offered under is Absent.
class OfferedFiles : public EntryFiles {
  public:
    ~OfferedFiles() { std::free(block_); }

    void reset() {
        count_ = 0;
        std::free(block_);
        block_ = nullptr;
    }
    // The slot for `name`, taken by offer number `offer`: a name offered
    // again replaces the earlier file, whose offer number `*replaced` gets
    // (-1 when none).
    int offer(const char* name, double length, int offerNumber, int* replaced) {
        int slot = find(name);
        *replaced = slot >= 0 ? files_[slot].offer : -1;
        if (slot < 0) {
            if (count_ == kSlots) return -1;
            slot = count_++;
        }
        OfferedFile& file = files_[slot];
        std::snprintf(file.name, sizeof file.name, "%s", name);
        file.offer = offerNumber;
        file.status = EntryFileStatus();
        file.status.kind = EntryFileStatus::Regular;
        file.status.length = static_cast<std::uint64_t>(length);
        file.kept =
            file.status.length < kMaxKeptBytes ? static_cast<std::size_t>(length) : kMaxKeptBytes;
        return slot;
    }
    // One block for the kept bytes of every file offered; when there is no
    // memory for it, every file offered is one that cannot be read.
    void allocate() {
        std::size_t total = 0;
        for (int i = 0; i < count_; ++i) {
            files_[i].offset = total;
            total += files_[i].kept;
        }
        std::free(block_);
        block_ = static_cast<std::uint8_t*>(std::malloc(total > 0 ? total : 1));
        if (block_ == nullptr) {
            for (int i = 0; i < count_; ++i) unreadable(i, kNoMemory);
        }
    }
    std::uint8_t* data(int slot) {
        return slot >= 0 && slot < count_ && block_ != nullptr ? block_ + files_[slot].offset
                                                               : nullptr;
    }
    std::size_t kept(int slot) const { return slot >= 0 && slot < count_ ? files_[slot].kept : 0; }
    int count() const { return count_; }
    void unreadable(int slot, const char* reason) {
        if (slot < 0 || slot >= count_) return;
        files_[slot].status.kind = EntryFileStatus::Unreadable;
        files_[slot].status.reason = reason;
    }

    EntryFileStatus check(const char* name) override {
        const int slot = find(name);
        return slot < 0 ? EntryFileStatus() : files_[slot].status;
    }
    long long read(const char* name, std::uint8_t* dst, std::size_t room,
                   const char** reason) override {
        const int slot = find(name);
        if (slot < 0 || files_[slot].status.kind != EntryFileStatus::Regular) {
            *reason = slot < 0 ? "No such file or directory" : files_[slot].status.reason;
            return -1;
        }
        const std::size_t length = files_[slot].kept < room ? files_[slot].kept : room;
        std::memcpy(dst, block_ + files_[slot].offset, length);
        return static_cast<long long>(length);
    }

  private:
    // Every name d88extract can give: both drive letters for each entry.
    static constexpr int kSlots = 2 * kTableEntryCount;
    int find(const char* name) const {
        for (int i = 0; i < count_; ++i) {
            if (std::strcmp(files_[i].name, name) == 0) return i;
        }
        return -1;
    }
    OfferedFile files_[kSlots];
    int count_ = 0;
    std::uint8_t* block_ = nullptr;
};

class CollectingRefusals : public RefusalSink {
  public:
    explicit CollectingRefusals(Text& text) : text_(text) {}
    void refusal(const char* line) override { text_.add(line); }

  private:
    Text& text_;
};

// Everything the page holds. The readers are large, so they are static.
int currentChoice = 0;
D88Image original;
D88Image updated;
std::string setName;
std::string newSetName;
std::string zipName;
std::uint8_t* setBytes = nullptr;
std::size_t setSize = 0;
bool setReady = false;
char entryNames[kTableEntryCount][kEntryNameSize] = {};  // as the set's table names them
Text summaryText;
CollectingSink extraction;
Text mapText;
OfferedFiles offered;
std::uint8_t* newSet = nullptr;
Text changedText;
Text refusalText;
Text noteText;
std::vector<int> offerSlots;  // the slot of each file offered, -1 when it does not count
std::vector<std::string> offerPaths;

bool isCurrent(int choice) {
    return choice == currentChoice;
}

void dropNewSet() {
    std::free(newSet);
    newSet = nullptr;
}

// `stem` followed by `suffix`, in at most kMaxDownloadNameBytes: the stem
// is cut at the end, never inside a UTF-8 character, so that the name keeps
// its suffix and starts as the set's name does.
std::string downloadName(const std::string& stem, const char* suffix) {
    const std::size_t room = kMaxDownloadNameBytes - std::strlen(suffix);
    std::size_t keep = stem.size() < room ? stem.size() : room;
    while (keep > 0 && keep < stem.size() &&
           (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return stem.substr(0, keep) + suffix;
}

// What the page saves for the set "demo.d88": "demo-new.d88" and
// "demo-FILES.zip"; a name without an extension keeps its whole name.
void nameOutputs() {
    const std::string stem = setName.substr(0, nameStemLength(setName.c_str()));
    newSetName = downloadName(stem, "-new.d88");
    zipName = downloadName(stem, "-FILES.zip");
}

// Adds one line made from `format` and up to four strings, however long.
void addLine(Text& text, const char* format, const char* a, const char* b = "", const char* c = "",
             const char* d = "") {
    const int length = std::snprintf(nullptr, 0, format, a, b, c, d);
    if (length <= 0) return;
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&line[0], line.size(), format, a, b, c, d);
    line.pop_back();
    text.add(line.c_str());
}

// Adds the line that `format` (one of the core's line functions) makes
// for `path`, however long.
void addFormatted(Text& text, int (*format)(char*, std::size_t, const char*), const char* path) {
    const int length = format(nullptr, 0, path);
    if (length <= 0) return;
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    format(&line[0], line.size(), path);
    line.pop_back();
    text.add(line.c_str());
}

// A name as the page received it, less any directory part.
const char* baseName(const char* name) {
    const char* base = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

}  // namespace

// Decodes one Shift-JIS character of a disk name with the browser's own
// decoder: the same characters as code page 932 on Windows and Linux.
EM_JS(long, browserShiftJis, (const unsigned char* bytes, int length), {
    try {
        const text = new TextDecoder('shift_jis', {fatal : true})
                         .decode(HEAPU8.subarray(bytes, bytes + length));
        const c = text.codePointAt(0);
        return text.length == (c > 0xFFFF ? 2 : 1) ? c : -1;
    } catch (error) {
        return -1;
    }
});

extern "C" {

// Starts a choice of files: returns its number, which every later call for
// it names. Any choice made before is stale from now on.
EMSCRIPTEN_KEEPALIVE int web_choice() {
    return ++currentChoice;
}

// Starts a new set named `name` (the chosen file's name) of `size` bytes
// for choice `choice`: returns where its bytes go, or null when it is not
// taken, with the one line that says why among the problems.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_set_begin(int choice, const char* name, double size) {
    if (!isCurrent(choice)) return nullptr;
    original.close();
    updated.close();
    std::free(setBytes);
    setBytes = nullptr;
    setSize = 0;
    setReady = false;
    dropNewSet();
    offered.reset();
    setName = name;
    nameOutputs();
    extraction.clear();
    mapText.clear();
    changedText.clear();
    refusalText.clear();
    noteText.clear();
    summaryText.clear();
    offerSlots.clear();
    offerPaths.clear();
    if (!(size >= 0) || size > static_cast<double>(kMaxSetBytes)) {
        addFormatted(extraction.problemText(), formatSetTooLarge, name);
        return nullptr;
    }
    setSize = static_cast<std::size_t>(size);
    setBytes = static_cast<std::uint8_t*>(std::malloc(setSize > 0 ? setSize : 1));
    if (setBytes == nullptr) {
        addLine(extraction.problemText(), "%s: not enough memory to hold the set\n", name);
        return nullptr;
    }
    return setBytes;
}

// Where the bytes of choice `choice`'s set go, checked right before they
// are copied there: null when the choice is stale or its set not taken.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_set_target(int choice) {
    return isCurrent(choice) && !setReady ? setBytes : nullptr;
}

// The browser could not read the chosen file: a folder (`folder` not 0),
// or a file that may not be read or is gone. The page's own line says so
// in plain words, above d88extract's line for a set it cannot open.
EMSCRIPTEN_KEEPALIVE void web_set_unreadable(int choice, int folder) {
    if (!isCurrent(choice)) return;
    std::free(setBytes);
    setBytes = nullptr;
    setSize = 0;
    addLine(summaryText,
            folder != 0 ? "%s: a folder, not a D88 file; choose the set's file itself\n"
                        : "%s: the browser could not read this file (it may not be read, or is "
                          "gone)\n",
            setName.c_str());
    extraction.problemText().clear();
    extraction.problemText().add(kCannotOpenUtf8);
}

// Lists and extracts the set of choice `choice` whose bytes web_set_begin()
// took, as d88extract does, and draws its map when `withMap` is not 0 (the
// page always; the benchmark, which times the extraction alone, not).
// Returns the number of entry files, or -1 for a stale choice.
EMSCRIPTEN_KEEPALIVE int web_set_extract(int choice, int withMap) {
    if (!isCurrent(choice)) return -1;
    if (setBytes == nullptr) return 0;
    if (!original.openMemory(setBytes, setSize)) {
        // The line d88extract gives for a set it cannot open, as the core makes it.
        const char* name = setName.c_str();
        const OpenError error = original.openError();
        const int length = formatOpenFailure(nullptr, 0, error, kNoMemory, name);
        if (length > 0) {
            std::string line(static_cast<std::size_t>(length) + 1, '\0');
            formatOpenFailure(&line[0], line.size(), error, kNoMemory, name);
            line.pop_back();
            extraction.problemText().add(line.c_str());
        }
        return 0;
    }
    // The table decides how much the entry files need: room for all of them
    // at once, so that no file costs an allocation of its own.
    CollectingSink& sink = extraction;
    sink.clear();
    const std::uint8_t* table = readSetTable(original, setName.c_str(), sink);
    std::size_t bytes = 0;
    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry entry = decodeEntry(table + number * kTableEntrySize);
        if (!isSkipped(entry, original.diskCount())) bytes += entry.sizeBytes();
    }
    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry entry = decodeEntry(table + number * kTableEntrySize);
        formatEntryName(number, entry.drive, entryNames[number]);
    }
    sink.makeRoom(bytes);
    extractEntries(original, table, sink);
    if (withMap != 0) drawSetMap(original, setName.c_str(), mapText, browserShiftJis);
    // A set whose every entry lists as zero because nothing of it looks
    // like a set gets a line in plain words: no disk header at all, or not
    // one byte of the file table where the table lies.
    static std::uint8_t tableRun[kTableRunBytes];
    if (original.diskCount() == 0) {
        addLine(summaryText, "%s: this does not look like a D88 set: no disk was found in it\n",
                setName.c_str());
    } else if (readTableRun(original, tableRun).inWindow == 0) {
        addLine(summaryText,
                "%s: this does not look like a D88 set: no file table was found in it\n",
                setName.c_str());
    }
    setReady = true;
    return sink.count();
}

// The page's own line about the set, in plain words, shown above the
// command's lines: empty when there is none.
EMSCRIPTEN_KEEPALIVE const char* web_summary() {
    return summaryText.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_listing() {
    return extraction.listingText().c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_problems() {
    return extraction.problemText().c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_map() {
    return mapText.c_str();
}
EMSCRIPTEN_KEEPALIVE int web_file_count() {
    return extraction.count();
}
EMSCRIPTEN_KEEPALIVE const char* web_file_name(int index) {
    const EntryFile* file = extraction.file(index);
    return file != nullptr ? file->name : "";
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_file_data(int index) {
    const EntryFile* file = extraction.file(index);
    return file != nullptr ? extraction.bytes(*file) : nullptr;
}
EMSCRIPTEN_KEEPALIVE double web_file_size(int index) {
    const EntryFile* file = extraction.file(index);
    return file != nullptr ? static_cast<double>(file->size) : 0;
}
EMSCRIPTEN_KEEPALIVE const char* web_new_set_name() {
    return newSetName.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_zip_name() {
    return zipName.c_str();
}

// Starts an insertion into the set for choice `choice`: forgets the files
// offered before.
EMSCRIPTEN_KEEPALIVE void web_insert_begin(int choice) {
    if (!isCurrent(choice)) return;
    offered.reset();
    offerSlots.clear();
    offerPaths.clear();
    dropNewSet();
    changedText.clear();
    refusalText.clear();
    noteText.clear();
}

// Offers the chosen file at `path` (its name, after the dropped folders it
// was found in) of `length` bytes, a folder when `folder` is not 0. Returns
// its offer number, or -1 when it cannot count, which a note then tells:
// a folder, a name that is no entry file's, or an entry of the other
// drive. A name offered again counts as its later file, as a folder holds
// one file per name; the earlier one's note says so.
EMSCRIPTEN_KEEPALIVE int web_insert_offer(int choice, const char* path, double length, int folder) {
    if (!isCurrent(choice)) return -1;
    const char* base = baseName(path);
    const int number = entryNumberOf(base);
    if (folder != 0) {
        addLine(noteText, "%s: a folder, not an entry file; left out\n", path);
        return -1;
    }
    if (!setReady) return -1;
    if (number < 0) {
        addLine(noteText,
                "%s: not named as d88extract names an entry file (A00, B0A...); left out\n", path);
        return -1;
    }
    if (std::strcmp(entryNames[number], base) != 0) {
        addLine(noteText, "%s: entry %s of this set is %s, on drive %s; left out\n", path,
                entryNames[number] + 1, entryNames[number],
                entryNames[number][0] == 'A' ? "A" : "B");
        return -1;
    }
    const int offerNumber = static_cast<int>(offerSlots.size());
    int replaced = -1;
    const int slot = offered.offer(base, length, offerNumber, &replaced);
    if (replaced >= 0) {
        offerSlots[static_cast<std::size_t>(replaced)] = -1;
        addLine(noteText, "%s: %s was chosen again after it, and the later file counts; left out\n",
                offerPaths[static_cast<std::size_t>(replaced)].c_str(), path);
    }
    offerSlots.push_back(slot);
    offerPaths.push_back(path);
    return offerNumber;
}

// The slot of offer `offerNumber`, -1 when it does not count.
int slotOf(int offerNumber) {
    return offerNumber >= 0 && offerNumber < static_cast<int>(offerSlots.size())
               ? offerSlots[static_cast<std::size_t>(offerNumber)]
               : -1;
}

// Makes room for the offered files' bytes, once every file was offered.
// Then web_insert_target(choice, offer) is where the first
// web_insert_kept(offer) bytes of the file go.
EMSCRIPTEN_KEEPALIVE void web_insert_allocate(int choice) {
    if (isCurrent(choice)) offered.allocate();
}
EMSCRIPTEN_KEEPALIVE double web_insert_kept(int offerNumber) {
    return static_cast<double>(offered.kept(slotOf(offerNumber)));
}
// Where the bytes of offer `offerNumber` go, checked right before they are
// copied there: null when the choice is stale, the file does not count, or
// there is no room.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_insert_target(int choice, int offerNumber) {
    return isCurrent(choice) ? offered.data(slotOf(offerNumber)) : nullptr;
}
// The file of offer `offerNumber` could not be read.
EMSCRIPTEN_KEEPALIVE void web_insert_unreadable(int choice, int offerNumber) {
    if (isCurrent(choice)) offered.unreadable(slotOf(offerNumber), kCannotRead);
}

// Runs d88insert's insertion on a copy of the set: 1 when the new set may
// be saved (web_new_set), 0 when refused or when no chosen file is an
// entry file of the set, which a note then says. The lines d88insert prints
// are in web_changed (standard output), web_refusals and web_notes
// (standard error when refused, and when written).
EMSCRIPTEN_KEEPALIVE int web_insert_run(int choice) {
    if (!isCurrent(choice)) return 0;
    dropNewSet();
    changedText.clear();
    refusalText.clear();
    if (!setReady) return 0;
    bool anyCounts = false;
    for (const int slot : offerSlots) anyCounts = anyCounts || slot >= 0;
    if (!anyCounts) {
        addLine(noteText, "%s: none of the chosen files is an entry file of this set; no new set\n",
                setName.c_str());
        return 0;
    }
    newSet = static_cast<std::uint8_t*>(std::malloc(setSize > 0 ? setSize : 1));
    if (newSet == nullptr) {
        addLine(refusalText, "%s: not enough memory to hold the set\n", setName.c_str());
        refusalText.add(kNothingWritten);
        return 0;
    }
    std::memcpy(newSet, setBytes, setSize);
    CollectingRefusals refusals(refusalText);
    const InsertResult result = insertFiles(original, newSet, setSize, updated, offered, refusals);
    if (!result.accepted) {
        dropNewSet();
        refusalText.add(kNothingWritten);
        return 0;
    }
    // The note d88insert gives for a copy, however long the names.
    const int length =
        describeCopy(nullptr, 0, result, kFilesDirectory, newSetName.c_str(), setName.c_str());
    if (length > 0) {
        std::string note(static_cast<std::size_t>(length) + 1, '\0');
        describeCopy(&note[0], note.size(), result, kFilesDirectory, newSetName.c_str(),
                     setName.c_str());
        note.pop_back();
        noteText.add(note.c_str());
    }
    listChangedEntries(result, changedText);
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* web_changed() {
    return changedText.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_refusals() {
    return refusalText.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_notes() {
    return noteText.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_new_set() {
    return newSet;
}
EMSCRIPTEN_KEEPALIVE double web_set_size() {
    return static_cast<double>(setSize);
}

}  // extern "C"
