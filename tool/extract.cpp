#include "tool/extract.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "image/d88_image.h"
#include "platform/platform.h"
#include "tool/replace_file.h"

namespace {
// Shared by every entry; each read clears the part it uses first, so no
// entry's file can hold bytes left behind by another.
std::uint8_t transferBuffer[kTransferBufferSize];
}  // namespace

bool lostOutput(const ExtractResult& result) {
    return result.outcome == ExtractOutcome::IsImage ||
           result.outcome == ExtractOutcome::CannotCreate ||
           result.outcome == ExtractOutcome::WriteFailed;
}

void selectDataDisk(D88Image& image, int disk) {
    image.selectDisk(disk);  // a failed selection makes every read find nothing
    image.setSectorRange(kDataFirstSector, kDataLastSector);
}

ExtractResult extractEntry(D88Image& image, const char* name, int disk, int track, int cylinder,
                           int head, int sector, int n, int offset, int size) {
    selectDataDisk(image, disk);
    if (offset < 0 || size < 0 || offset > kTransferBufferSize - size) {
        return {ExtractOutcome::NoData, 0, 0};  // a table entry never asks for this much
    }
    const int wanted = offset + size;
    const RunFound found =
        image.readRun(track, cylinder, head, sector, n, transferBuffer, wanted, offset, wanted);
    if (found.inRun == 0) return {ExtractOutcome::NoData, 0, 0};

    const ReplaceResult replaced = replaceFile(
        name, transferBuffer + offset, static_cast<std::size_t>(size), image.fileIdentity());
    switch (replaced.outcome) {
        case ReplaceOutcome::Protected:
            return {ExtractOutcome::IsImage, 0, 0};
        case ReplaceOutcome::CannotCreate:
            return {ExtractOutcome::CannotCreate, 0, replaced.error};
        case ReplaceOutcome::WriteFailed:
            return {ExtractOutcome::WriteFailed, 0, replaced.error};
        case ReplaceOutcome::Replaced:
            break;
    }
    if (found.inWindow < size) return {ExtractOutcome::ShortData, found.inWindow, 0};
    return {ExtractOutcome::Written, size, 0};
}

void reportProblem(const char* name, int size, const ExtractResult& result) {
    if (result.outcome == ExtractOutcome::Written) return;
    if (size == 0 && !lostOutput(result)) return;
    std::fflush(stdout);  // the line belongs under its entry's listing line
    switch (result.outcome) {
        case ExtractOutcome::NoData:
            std::fprintf(stderr, "%s: no data found; no file written\n", name);
            break;
        case ExtractOutcome::ShortData:
            std::fprintf(stderr, "%s: only %d of %d bytes found; the rest is zero-filled\n", name,
                         result.bytesFound, size);
            break;
        case ExtractOutcome::IsImage:
            std::fprintf(stderr, "%s: this is the image being read; not replaced\n", name);
            break;
        case ExtractOutcome::CannotCreate:
            std::fprintf(stderr, "%s: cannot create the file: %s\n", name, errorText(result.error));
            break;
        case ExtractOutcome::WriteFailed:
            std::fprintf(stderr, "%s: cannot write the file: %s; nothing replaced\n", name,
                         errorText(result.error));
            break;
        case ExtractOutcome::Written:
            break;
    }
}
