// Extraction of a set: its listing, the lines about what could not be read,
// and each entry's file, handed to a sink, so that the same code serves the
// command (files in a directory, the listing on standard output) and the
// page (bytes in memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/set_layout.h"

// What became of one entry file handed to a writer.
enum class WriteOutcome {
    Written,
    IsImage,       // the name leads to the image being read; not replaced
    CannotCreate,  // the file could not be created
    WriteFailed,   // writing, closing or renaming failed; nothing was replaced
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Written;
    int error = 0;  // errno, for CannotCreate and WriteFailed
};

// Receives the entry files of an extraction.
class EntryFileWriter {
  public:
    virtual WriteResult put(const char* name, const std::uint8_t* data, std::size_t size) = 0;

  protected:
    ~EntryFileWriter() = default;
};

// Writes entry files in place of their names, relative to the current
// directory, whole or not at all, never over the image being read.
class FileReplacingWriter : public EntryFileWriter {
  public:
    explicit FileReplacingWriter(const FileIdentity& image) : image_(image) {}
    WriteResult put(const char* name, const std::uint8_t* data, std::size_t size) override;

  private:
    const FileIdentity& image_;
};

// Receives everything an extraction produces, in the order the command
// prints it.
class ExtractSink : public EntryFileWriter {
  public:
    // Listing text: each entry's line comes in pieces, its newline last.
    virtual void listing(const char* text) = 0;
    // One line for standard error, its newline included.
    virtual void problem(const char* line) = 0;

  protected:
    ~ExtractSink() = default;
};

enum class ExtractOutcome {
    Written,       // the file holds the entry's bytes, all found in the image
    NoData,        // no byte of the entry's run is in the image; no file
    ShortData,     // written at full size, zero where the image holds nothing
    IsImage,       // the entry's name is the image being read; not replaced
    CannotCreate,  // the file could not be created
    WriteFailed,   // writing, closing or renaming failed; nothing was replaced
};

struct ExtractResult {
    ExtractOutcome outcome = ExtractOutcome::NoData;
    int bytesFound = 0;  // of the entry's own bytes, for ShortData
    int error = 0;       // errno, for CannotCreate and WriteFailed
};

// True when the result means that output was lost.
bool lostOutput(const ExtractResult& result);

// Reads the file table of `image` (the set named `setName`) and reports a
// set with no disk or a table not read whole as a problem. Returns the
// table's kTableBytes bytes, zero where unread; valid until the next call.
const std::uint8_t* readSetTable(D88Image& image, const char* setName, ExtractSink& sink);

// Lists every entry of `table` and hands each one's file to `sink`, with a
// problem line for each entry that could not be extracted whole or whose
// bytes come from sectors read with an error when the disk was dumped.
// Returns false when any file was lost.
bool extractEntries(D88Image& image, const std::uint8_t* table, ExtractSink& sink);

// Reads the entry's run and hands its `size` bytes from `offset` on to
// `writer` under `name`, zero where the image holds nothing. Nothing is
// handed on when the image holds no byte of the run at all.
ExtractResult extractEntryTo(D88Image& image, const char* name, const FileTableEntry& entry,
                             EntryFileWriter& writer);

// The same for one entry given by its fields, written in place of the file
// `name` in the current directory: the run of `offset` + `size` bytes that
// starts at sector (cylinder, head, sector, n) of `track` on `disk`.
ExtractResult extractEntry(D88Image& image, const char* name, int disk, int track, int cylinder,
                           int head, int sector, int n, int offset, int size);

// The listing line of an entry, without its newline.
constexpr int kEntryLineSize = 128;
void formatEntryLine(char (&line)[kEntryLineSize], const char* name, const FileTableEntry& entry);
