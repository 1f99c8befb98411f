/*
 * Turns decoded file-table entries into files and report lines. Each entry's run of sectors is
 * read into a shared buffer, and the slice the entry names is handed to a writer; the outcome
 * becomes a problem line for the sink. readSetTable comes first, and its pointer feeds
 * extractEntries, which lists every entry, extracts those not skipped and notes sectors that were
 * dumped with a read error.
 */
#include "tool/extract.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tool/replace_file.h"

namespace {
// Shared by every entry; each read clears the part it uses first, so no
// entry's file can hold bytes left behind by another.
std::uint8_t transferBuffer[kMaxRunBytes];
// Holds the whole table run. readSetTable returns a pointer into it, so a later call to
// readSetTable overwrites the table an earlier caller still holds.
std::uint8_t tableRun[kTableRunBytes];

ExtractResult extractRun(D88Image& image, const char* name, int disk, int track, int cylinder,
                         int head, int sector, int n, int offset, int size,
                         EntryFileWriter& writer) {
    selectDataDisk(image, disk);
    // Written as offset > kMaxRunBytes - size so the check cannot overflow int the way offset +
    // size could; a negative offset or size is refused the same way.
    if (offset < 0 || size < 0 || offset > kMaxRunBytes - size) {
        return {ExtractOutcome::NoData, 0, 0};  // a table entry never asks for this much
    }
    // The run is read from the entry's first sector, so it also holds the offset bytes that come
    // ahead of the file. For offset 0x100 and size 0x800 the run is 0x900 bytes, and the file is
    // the slice from 0x100 to 0x900.
    const int wanted = offset + size;
    const RunFound found =
        image.readRun(track, cylinder, head, sector, n, transferBuffer, wanted, offset, wanted);
    // No file is written only when nothing of the run was found; any partial find still produces a
    // file.
    if (found.inRun == 0) return {ExtractOutcome::NoData, 0, 0};

    const WriteResult written =
        writer.put(name, transferBuffer + offset, static_cast<std::size_t>(size));
    switch (written.outcome) {
        case WriteOutcome::IsImage:
            return {ExtractOutcome::IsImage, 0, 0};
        case WriteOutcome::CannotCreate:
            return {ExtractOutcome::CannotCreate, 0, written.error};
        case WriteOutcome::WriteFailed:
            return {ExtractOutcome::WriteFailed, 0, written.error};
        case WriteOutcome::Written:
            break;
    }
    // A short read is reported only after the write succeeded, so a failed write takes precedence
    // over missing bytes. The file still holds all `size` bytes.
    if (found.inWindow < size) return {ExtractOutcome::ShortData, found.inWindow, 0};
    return {ExtractOutcome::Written, size, 0};
}

// The line about an entry of non-zero size that could not be extracted
// whole, or about a file that was lost; empty when there is nothing to say.
void describeProblem(char (&line)[256], const char* name, int size, const ExtractResult& result) {
    line[0] = '\0';
    if (result.outcome == ExtractOutcome::Written) return;
    // An empty entry gets a line only when its file was lost, never for missing data.
    if (size == 0 && !lostOutput(result)) return;
    switch (result.outcome) {
        case ExtractOutcome::NoData:
            std::snprintf(line, sizeof line, "%s: no data found; no file written\n", name);
            break;
        case ExtractOutcome::ShortData:
            std::snprintf(line, sizeof line,
                          "%s: only %d of %d bytes found; the rest is zero-filled\n", name,
                          result.bytesFound, size);
            break;
        case ExtractOutcome::IsImage:
            std::snprintf(line, sizeof line, "%s: this is the image being read; not replaced\n",
                          name);
            break;
        case ExtractOutcome::CannotCreate:
            std::snprintf(line, sizeof line, "%s: cannot create the file: %s\n", name,
                          errorText(result.error));
            break;
        case ExtractOutcome::WriteFailed:
            std::snprintf(line, sizeof line, "%s: cannot write the file: %s; nothing replaced\n",
                          name, errorText(result.error));
            break;
        case ExtractOutcome::Written:
            break;
    }
}

// Sectors read with an error when the disk was dumped, among those whose
// bytes land in [from, to) of a run.
struct ErrorSectors {
    static constexpr int kStatusesKept = 4;
    int count = 0;
    int statuses[kStatusesKept] = {};  // the distinct statuses seen first
    int statusCount = 0;

    // Counts each found piece with a read-error status whose stored bytes [runOffset, runOffset +
    // stored) overlap [from, to); pieces that only touch an edge are not counted. Every such piece
    // adds to count, but only the first four distinct statuses are kept for the text.
    void note(const RunPiece& piece, std::int64_t from, std::int64_t to) {
        if (!piece.found || !isReadErrorStatus(piece.status)) return;
        if (piece.runOffset + piece.stored <= from || piece.runOffset >= to) return;
        ++count;
        for (int i = 0; i < statusCount; ++i) {
            if (statuses[i] == piece.status) return;
        }
        if (statusCount < kStatusesKept) statuses[statusCount++] = piece.status;
    }

    // "2 of its sectors were read with an error when the disk was dumped
    // (status B0); their bytes may be wrong", with `whose` for "its".
    void describe(char* line, std::size_t size, const char* name, const char* whose,
                  const char* consequence) const {
        char statusText[32] = "";
        // used adds up what each snprintf wrote, so the next status goes after it. At most four
        // statuses, as in "B0, B1, B2, B3", fit the 32 bytes.
        for (int i = 0, used = 0; i < statusCount; ++i) {
            used += std::snprintf(statusText + used, sizeof statusText - used, "%s%02X",
                                  i > 0 ? ", " : "", static_cast<unsigned>(statuses[i]));
        }
        std::snprintf(line, size,
                      "%s: %d of %s sectors %s read with an error when the disk was dumped "
                      "(status %s); %s\n",
                      name, count, whose, count == 1 ? "was" : "were", statusText, consequence);
    }
};

}  // namespace

// These are the outcomes where the entry's file on disk is not what was asked for; extractEntries
// turns any of them into a false return.
bool lostOutput(const ExtractResult& result) {
    return result.outcome == ExtractOutcome::IsImage ||
           result.outcome == ExtractOutcome::CannotCreate ||
           result.outcome == ExtractOutcome::WriteFailed;
}

void formatEntryLine(char (&line)[kEntryLineSize], const char* name, const FileTableEntry& entry) {
    std::snprintf(line, sizeof line,
                  "%s Drive=%d Track=%02d Sector=%1d Offset=%04x Size=%02x(%06x)", name,
                  entry.drive + 1, entry.track, entry.sector, static_cast<unsigned>(entry.offset),
                  static_cast<unsigned>(entry.units), static_cast<unsigned>(entry.sizeBytes()));
}

const std::uint8_t* readSetTable(D88Image& image, const char* setName, ExtractSink& sink) {
    const RunFound found = readTableRun(image, tableRun);
    char line[512];
    // These lines reach the sink before any listing, so they head the output.
    if (image.diskCount() == 0) {
        std::snprintf(line, sizeof line, "%s: no D88 disk found; every entry lists as zero\n",
                      setName);
        sink.problem(line);
    } else if (found.inWindow < kTableBytes) {
        std::snprintf(line, sizeof line,
                      "%s: the file table could not be read whole; what is missing lists as "
                      "zero\n",
                      setName);
        sink.problem(line);
    }
    ErrorSectors errors;
    // Only pieces that overlap the table's own bytes, [kTableStart, kTableStart + kTableBytes),
    // are counted, not other bytes of the run.
    forEachTablePiece(image, [&](const RunPiece& piece) {
        errors.note(piece, kTableStart, kTableStart + kTableBytes);
        return true;
    });
    if (errors.count > 0) {
        errors.describe(line, sizeof line, setName, "the file table's", "the listing may be wrong");
        sink.problem(line);
    }
    return tableRun + kTableStart;
}

bool extractEntries(D88Image& image, const std::uint8_t* table, ExtractSink& sink) {
    const int diskCount = image.diskCount();
    bool outputLost = false;
    // Each listing line goes out without its newline. " [SKIP]" or the newline after extraction
    // ends it, and the problem lines follow, so each problem comes after its entry's line.
    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry entry = decodeEntry(table + number * kTableEntrySize);
        char name[kEntryNameSize];
        formatEntryName(number, entry.drive, name);
        char line[kEntryLineSize];
        formatEntryLine(line, name, entry);
        sink.listing(line);
        if (isSkipped(entry, diskCount)) {
            sink.listing(" [SKIP]\n");
            continue;
        }
        const ExtractResult result = extractEntryTo(image, name, entry, sink);
        sink.listing("\n");
        char problem[256];
        describeProblem(problem, name, entry.sizeBytes(), result);
        if (problem[0] != '\0') sink.problem(problem);
        // With no data there is nothing to scan. Otherwise the scan covers [entry.offset,
        // entry.runBytes()), the file's own bytes in the run, even when the write failed.
        if (result.outcome != ExtractOutcome::NoData) {
            ErrorSectors errors;
            forEachEntryPiece(image, entry, [&](const RunPiece& piece) {
                errors.note(piece, entry.offset, entry.runBytes());
                return true;
            });
            if (errors.count > 0) {
                errors.describe(
                    problem, sizeof problem, name, "its",
                    errors.count == 1 ? "its bytes may be wrong" : "their bytes may be wrong");
                sink.problem(problem);
            }
        }
        outputLost = outputLost || lostOutput(result);
    }
    return !outputLost;
}

ExtractResult extractEntryTo(D88Image& image, const char* name, const FileTableEntry& entry,
                             EntryFileWriter& writer) {
    // The size code is always kDataSizeCode; cylinder and head are taken from the entry.
    return extractRun(image, name, entry.drive, entry.track, entry.cylinder(), entry.head(),
                      entry.sector, kDataSizeCode, entry.offset, entry.sizeBytes(), writer);
}

WriteResult FileReplacingWriter::put(const char* name, const std::uint8_t* data, std::size_t size) {
    // image_ lets replaceFile refuse to replace the image being read. That refusal comes back as
    // Protected and maps to IsImage.
    const ReplaceResult replaced = replaceFile(name, data, size, image_);
    switch (replaced.outcome) {
        case ReplaceOutcome::Replaced:
            return {WriteOutcome::Written, 0};
        case ReplaceOutcome::Protected:
            return {WriteOutcome::IsImage, 0};
        case ReplaceOutcome::CannotCreate:
            return {WriteOutcome::CannotCreate, replaced.error};
        case ReplaceOutcome::WriteFailed:
            break;
    }
    return {WriteOutcome::WriteFailed, replaced.error};
}

ExtractResult extractEntry(D88Image& image, const char* name, int disk, int track, int cylinder,
                           int head, int sector, int n, int offset, int size) {
    // Same path as extractEntryTo, but always writing files on disk for this image.
    FileReplacingWriter writer(image.fileIdentity());
    return extractRun(image, name, disk, track, cylinder, head, sector, n, offset, size, writer);
}
