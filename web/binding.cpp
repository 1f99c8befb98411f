// The page's side of the core: the same extraction, map and insertion as
// d88extract, d88map and d88insert, on bytes that the page's script copies
// into memory and reads back out. The script only moves bytes and draws;
// every line the page shows is made here or in the core, as the commands
// make it.
//
// One set is held at a time. web_set_begin() makes room for its bytes,
// web_set_extract() lists and extracts it and draws its map; the results
// stay readable until the next set. An insertion offers entry files by name
// (web_insert_offer), takes their bytes (web_insert_data), and runs
// d88insert's checks on a fresh copy of the set (web_insert_run), each time
// from the set as it was chosen.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // The slot for `name`: a name offered again replaces the earlier file.
    int offer(const char* name, double length) {
        int slot = find(name);
        if (slot < 0) {
            if (count_ == kSlots) return -1;
            slot = count_++;
        }
        OfferedFile& file = files_[slot];
        std::snprintf(file.name, sizeof file.name, "%s", name);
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
D88Image original;
D88Image updated;
std::string setName;
std::string newSetName;
std::string zipName;
std::uint8_t* setBytes = nullptr;
std::size_t setSize = 0;
bool setReady = false;
CollectingSink extraction;
Text mapText;
OfferedFiles offered;
std::uint8_t* newSet = nullptr;
Text changedText;
Text refusalText;
Text noteText;

void dropNewSet() {
    std::free(newSet);
    newSet = nullptr;
}

// What the page saves for the set "demo.d88": "demo-new.d88" and
// "demo-FILES.zip"; a name without an extension keeps its whole name.
void nameOutputs() {
    const std::size_t dot = setName.rfind('.');
    const std::string stem =
        setName.substr(0, dot == std::string::npos || dot == 0 ? setName.size() : dot);
    newSetName = stem + "-new.d88";
    zipName = stem + "-FILES.zip";
}

// Adds one line made from `format` and up to three strings, however long.
void addLine(Text& text, const char* format, const char* a, const char* b = "",
             const char* c = "") {
    const int length = std::snprintf(nullptr, 0, format, a, b, c);
    if (length <= 0) return;
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&line[0], line.size(), format, a, b, c);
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

extern "C" {

// Starts a new set named `name` (the chosen file's name) of `size` bytes:
// returns where its bytes go, or null when it is not taken, with the one
// line that says why among the problems.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_set_begin(const char* name, double size) {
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

// Lists and extracts the set whose bytes web_set_begin() took, as
// d88extract does, and draws its map when `withMap` is not 0 (the page
// always; the benchmark, which times the extraction alone, not). Returns
// the number of entry files.
EMSCRIPTEN_KEEPALIVE int web_set_extract(int withMap) {
    if (setBytes == nullptr) return 0;
    if (!original.openMemory(setBytes, setSize)) {
        addLine(extraction.problemText(), "%s: not enough memory to read the set\n",
                setName.c_str());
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
    sink.makeRoom(bytes);
    extractEntries(original, table, sink);
    if (withMap != 0) drawSetMap(original, setName.c_str(), mapText);
    setReady = true;
    return sink.count();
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

// Starts an insertion into the set: forgets the files offered before.
EMSCRIPTEN_KEEPALIVE void web_insert_begin() {
    offered.reset();
    dropNewSet();
    changedText.clear();
    refusalText.clear();
    noteText.clear();
}

// Offers the file `name` of `length` bytes (any directory part is dropped):
// returns its slot, or -1 when the name is not one d88extract gives an
// entry file, which the notes then tell.
EMSCRIPTEN_KEEPALIVE int web_insert_offer(const char* name, double length) {
    const char* base = baseName(name);
    if (entryNumberOf(base) < 0) {
        addLine(noteText,
                "%s: not named as d88extract names an entry file (A00, B0A...); left out\n", base);
        return -1;
    }
    return offered.offer(base, length);
}
// Makes room for the offered files' bytes, once every file was offered.
// Then web_insert_data(slot) is where the first web_insert_kept(slot) bytes
// of the file go (null when there is no room).
EMSCRIPTEN_KEEPALIVE void web_insert_allocate() {
    offered.allocate();
}
EMSCRIPTEN_KEEPALIVE double web_insert_kept(int slot) {
    return static_cast<double>(offered.kept(slot));
}
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_insert_data(int slot) {
    return offered.data(slot);
}
// The file in `slot` could not be read.
EMSCRIPTEN_KEEPALIVE void web_insert_unreadable(int slot) {
    offered.unreadable(slot, kCannotRead);
}

// Runs d88insert's insertion on a copy of the set: 1 when the new set may
// be saved (web_new_set), 0 when refused. The lines d88insert prints are in
// web_changed (standard output), web_refusals and web_notes (standard
// error when refused, and when written).
EMSCRIPTEN_KEEPALIVE int web_insert_run() {
    dropNewSet();
    changedText.clear();
    refusalText.clear();
    if (!setReady) return 0;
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
        describeCopy(nullptr, 0, result, "FILES", newSetName.c_str(), setName.c_str());
    if (length > 0) {
        std::string note(static_cast<std::size_t>(length) + 1, '\0');
        describeCopy(&note[0], note.size(), result, "FILES", newSetName.c_str(), setName.c_str());
        note.pop_back();
        noteText.add(note.c_str());
    }
    for (int number = 0; number < kTableEntryCount; ++number) {
        if (result.changed[number]) addLine(changedText, "%s\n", result.names[number]);
    }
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
