// Putting edited entry files back into a set, on bytes in memory: the
// insertion that d88insert and the page share. The new set is a byte copy
// of the old one in which each entry's own bytes (exactly those that an
// extraction reads for it) are replaced by its file's bytes, padded with
// zeros to the entry's size. Nothing else may change: an edit that would
// touch a disk header, a track table or a sector record header is refused,
// and the new set is read back with the same reader and must list as the
// old one, give every entry file back as given and every other entry byte
// for byte as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/lines.h"
#include "core/set_layout.h"

// What stands at an entry file's name.
struct EntryFileStatus {
    enum Kind {
        Absent,      // nothing: the entry keeps its bytes
        Regular,     // a file of `length` bytes
        NotRegular,  // a directory, a device, a FIFO...
        Unreadable,  // cannot be checked: `reason` says why
    };
    Kind kind = Absent;
    std::uint64_t length = 0;
    // For Unreadable: why, in the words the front end gives its system's
    // errors ("Permission denied"...). Never null.
    const char* reason = "";
};

// The entry files offered for insertion, by entry name ("A00"...).
class EntryFiles {
  public:
    virtual EntryFileStatus check(const char* name) = 0;
    // Reads up to `room` bytes of the file into `dst`: the count read, or -1
    // with *reason set to why it could not be read.
    virtual long long read(const char* name, std::uint8_t* dst, std::size_t room,
                           const char** reason) = 0;

  protected:
    ~EntryFiles() = default;
};

struct InsertResult {
    bool accepted = false;  // the new set may be written
    int filesFound = 0;     // entry files present
    // Entries whose extracted bytes differ between the two sets.
    bool changed[kTableEntryCount] = {};
    char names[kTableEntryCount][kEntryNameSize] = {};  // as the table names them
    int changedCount = 0;
};

// Reads every entry file offered by `files` and puts it into `set`, which
// holds `size` bytes, a copy of what `original` reads; then reads `set` back
// through `updated`. Every check runs that can: a file refused before it
// goes in is left out and the others still go in and are read back; the
// read-back runs unless the layout changed. On a refusal, calls refusal()
// with a line for each entry and each reason it is refused for (each
// once), in table order, an entry's lines in the order its checks run,
// then any line about the set as a whole; and leaves the result not
// accepted; `set` then holds no meaningful set.
class RefusalSink {
  public:
    virtual void refusal(const char* line) = 0;

  protected:
    ~RefusalSink() = default;
};
InsertResult insertFiles(D88Image& original, std::uint8_t* set, std::size_t size, D88Image& updated,
                         EntryFiles& files, RefusalSink& sink);

// The line that ends every refusal.
constexpr const char kNothingWritten[] = "d88insert: nothing written\n";

// d88insert's standard output: the entries whose extracted bytes changed,
// one name per line, in table order.
void listChangedEntries(const InsertResult& result, TextSink& out);

// The note for a new set that is a copy of the old one (no entry file found
// in `searched`, or none that differs), written as snprintf writes into
// `line` of `size` bytes; returns its length, 0 when the set is no copy.
int describeCopy(char* line, std::size_t size, const InsertResult& result, const char* searched,
                 const char* newName, const char* setName);
