// Extraction of a set: its listing, the lines about what could not be read,
// and each entry's file, handed to a sink, so that the same code serves
// d88extract (files in a directory, the listing on standard output) and the
// page (bytes in memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/set_layout.h"

// What became of one entry file, from the sink that puts it in place to the
// line the entry gets. A sink's put() answers Written, IsImage,
// CannotCreate or WriteFailed; the extraction adds NoData and ShortData,
// which it tells from the bytes the image holds.
enum class FileOutcome {
    Written,       // the file holds the entry's bytes
    NoData,        // no byte of the entry's run is in the image; no file
    ShortData,     // written at full size, zero where the image holds nothing
    IsImage,       // the name leads to the image being read; not replaced
    CannotCreate,  // the file could not be created
    WriteFailed,   // writing, closing or renaming failed; nothing was replaced
};

struct FileResult {
    FileOutcome outcome = FileOutcome::Written;
    // For CannotCreate and WriteFailed: why, in the words the front end
    // gives its system's errors ("Permission denied", "No space left on
    // device"...). Never null.
    const char* reason = "";
};

// True when the outcome means that output was lost.
bool lostOutput(FileOutcome outcome);

// Receives everything an extraction produces, in the order d88extract
// prints it.
class ExtractSink {
  public:
    // Listing text: each entry's line comes in pieces, its newline last.
    virtual void listing(const char* text) = 0;
    // One line for standard error, its newline included.
    virtual void problem(const char* line) = 0;
    // Puts the entry file `name` (as the table names it: "A00"...) in place,
    // holding `size` bytes of `data`.
    virtual FileResult put(const char* name, const std::uint8_t* data, std::size_t size) = 0;

  protected:
    ~ExtractSink() = default;
};

// Reads the file table of `image` (the set named `setName`) and reports a
// set with no disk, a table not read whole, and table sectors read with an
// error as problems. Returns the table's kTableBytes bytes, zero where
// unread; valid until the next call.
const std::uint8_t* readSetTable(D88Image& image, const char* setName, ExtractSink& sink);

// Lists every entry of `table` and hands each one's file to `sink`, with a
// problem line for each entry that could not be extracted whole or whose
// bytes come from sectors read with an error when the disk was dumped.
// Each entry's run is walked once. Returns false when any file was lost.
bool extractEntries(D88Image& image, const std::uint8_t* table, ExtractSink& sink);

// The listing line of an entry, without its newline.
constexpr int kEntryLineSize = 128;
void formatEntryLine(char (&line)[kEntryLineSize], const char* name, const FileTableEntry& entry);
