// Writes one file-table entry to a file of its own.
#pragma once

class D88Image;

// Data tracks hold sectors 1 to 5 of 1,024 bytes (size code 3).
constexpr int kDataFirstSector = 1;
constexpr int kDataLastSector = 5;
constexpr int kDataSizeCode = 3;
// Room for the largest run an entry can ask for: offset 65,535 plus 255 KiB.
constexpr int kTransferBufferSize = 400 * 1024;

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

// Makes `disk` current on `image` with the data tracks' sector numbering,
// ready for a run over an entry's sectors.
void selectDataDisk(D88Image& image, int disk);

// True when the result means that output was lost.
bool lostOutput(const ExtractResult& result);

// Reads the run of `offset` + `size` bytes that starts at sector (cylinder,
// head, sector, n) of `track` on `disk`, stepping from sector 5 of a track to
// sector 1 of the next and on past sectors that are missing, and puts the
// `size` bytes from `offset` on in place of the file `name` in the current
// directory, with zeros where the image holds nothing. No file is written
// when the image holds no byte of the run at all.
ExtractResult extractEntry(D88Image& image, const char* name, int disk, int track, int cylinder,
                           int head, int sector, int n, int offset, int size);

// Prints one line on standard error about an entry of non-zero size that
// could not be extracted whole, after flushing the listing on standard output.
void reportProblem(const char* name, int size, const ExtractResult& result);
