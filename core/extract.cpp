#include "core/extract.h"

#include <cstdio>
#include <cstring>

namespace {
// Shared by every entry; each read clears the part it uses first, so no
// entry's file can hold bytes left behind by another.
std::uint8_t transferBuffer[kMaxRunBytes];
std::uint8_t tableRun[kTableRunBytes];

// Reads the entry's run, hands its own bytes to `sink` and tells what
// became of the file, zero where the image holds nothing. Nothing is handed
// on when the image holds no byte of the run at all.
FileResult extractEntry(D88Image& image, const char* name, const FileTableEntry& entry,
                        ExtractSink& sink, RunFound* found) {
    *found = readEntryRun(image, entry, transferBuffer);
    if (found->inRun == 0) return {FileOutcome::NoData, ""};
    const FileResult written =
        sink.put(name, transferBuffer + entry.offset, static_cast<std::size_t>(entry.sizeBytes()));
    if (written.outcome == FileOutcome::Written && found->inWindow < entry.sizeBytes()) {
        return {FileOutcome::ShortData, ""};
    }
    return written;
}

// The line about an entry of non-zero size that could not be extracted
// whole, or about a file that was lost; empty when there is nothing to say.
void describeProblem(char (&line)[256], const char* name, int size, const FileResult& result,
                     int bytesFound) {
    line[0] = '\0';
    if (size == 0 && !lostOutput(result.outcome)) return;
    switch (result.outcome) {
        case FileOutcome::Written:
            break;
        case FileOutcome::NoData:
            std::snprintf(line, sizeof line, "%s: no data found; no file written\n", name);
            break;
        case FileOutcome::ShortData:
            std::snprintf(line, sizeof line,
                          "%s: only %d of %d bytes found; the rest is zero-filled\n", name,
                          bytesFound, size);
            break;
        case FileOutcome::IsImage:
            std::snprintf(line, sizeof line, "%s: this is the image being read; not replaced\n",
                          name);
            break;
        case FileOutcome::CannotCreate:
            std::snprintf(line, sizeof line, "%s: cannot create the file: %s\n", name,
                          result.reason);
            break;
        case FileOutcome::WriteFailed:
            std::snprintf(line, sizeof line, "%s: cannot write the file: %s; nothing replaced\n",
                          name, result.reason);
            break;
    }
}

// "2 of its sectors were read with an error when the disk was dumped
// (status B0); their bytes may be wrong", with `whose` for "its"; empty
// when the run took no bytes from such a sector.
void describeErrorSectors(char* line, std::size_t size, const RunFound& found, const char* name,
                          const char* whose, const char* consequence) {
    line[0] = '\0';
    if (found.errorSectors == 0) return;
    char statusText[32] = "";
    for (int i = 0, used = 0; i < found.errorStatusCount; ++i) {
        used += std::snprintf(statusText + used, sizeof statusText - used, "%s%02X",
                              i > 0 ? ", " : "", static_cast<unsigned>(found.errorStatuses[i]));
    }
    std::snprintf(line, size,
                  "%s: %d of %s sectors %s read with an error when the disk was dumped "
                  "(status %s); %s\n",
                  name, found.errorSectors, whose, found.errorSectors == 1 ? "was" : "were",
                  statusText, consequence);
}

}  // namespace

bool lostOutput(FileOutcome outcome) {
    return outcome == FileOutcome::IsImage || outcome == FileOutcome::CannotCreate ||
           outcome == FileOutcome::WriteFailed;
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
    describeErrorSectors(line, sizeof line, found, setName, "the file table's",
                         "the listing may be wrong");
    if (line[0] != '\0') sink.problem(line);
    return tableRun + kTableStart;
}

bool extractEntries(D88Image& image, const std::uint8_t* table, ExtractSink& sink) {
    const int diskCount = image.diskCount();
    bool outputLost = false;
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
        RunFound found;
        const FileResult result = extractEntry(image, name, entry, sink, &found);
        sink.listing("\n");
        char problem[256];
        describeProblem(problem, name, entry.sizeBytes(), result, found.inWindow);
        if (problem[0] != '\0') sink.problem(problem);
        describeErrorSectors(
            problem, sizeof problem, found, name, "its",
            found.errorSectors == 1 ? "its bytes may be wrong" : "their bytes may be wrong");
        if (problem[0] != '\0') sink.problem(problem);
        outputLost = outputLost || lostOutput(result.outcome);
    }
    return !outputLost;
}
