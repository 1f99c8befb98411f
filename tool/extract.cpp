#include "tool/extract.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "image/d88_image.h"

namespace {
// Shared by every entry; each entry clears the part it reads first, so no
// entry's file can hold bytes left behind by another.
std::uint8_t transferBuffer[kTransferBufferSize];

// Writes `size` bytes to a new file `name`; a file that cannot be written
// whole is removed rather than left truncated.
ExtractResult writeEntryFile(const char* name, const std::uint8_t* data, int size) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return {ExtractOutcome::CannotCreate, 0, errno};
    // One write of the whole entry; no stream buffer is needed for that.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t length = static_cast<std::size_t>(size);
    const bool written = std::fwrite(data, 1, length, file) == length;
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return {ExtractOutcome::Written, size, 0};
    const int error = written ? errno : writeError;
    std::remove(name);
    return {ExtractOutcome::WriteFailed, 0, error};
}
}  // namespace

ExtractResult extractEntry(D88Image& image, const char* name, int disk, int track, int cylinder,
                           int head, int sector, int n, int offset, int size) {
    image.selectDisk(disk);  // a failed selection makes the read below find nothing
    image.setSectorRange(kDataFirstSector, kDataLastSector);
    if (offset < 0 || size < 0 || offset > kTransferBufferSize - size) {
        return {ExtractOutcome::NoData, 0, 0};  // a table entry never asks for this much
    }
    const int wanted = offset + size;
    std::memset(transferBuffer, 0, static_cast<std::size_t>(wanted));
    const int got = image.readSectors(track, cylinder, head, sector, n, transferBuffer, wanted);
    if (got == 0) return {ExtractOutcome::NoData, 0, 0};

    ExtractResult result = writeEntryFile(name, transferBuffer + offset, size);
    if (result.outcome == ExtractOutcome::Written && got < wanted) {
        result.outcome = ExtractOutcome::ShortData;
        result.bytesFound = got > offset ? got - offset : 0;
    }
    return result;
}

void reportProblem(const char* name, int size, const ExtractResult& result) {
    if (size == 0 || result.outcome == ExtractOutcome::Written) return;
    std::fflush(stdout);  // the line belongs under its entry's listing line
    if (result.outcome == ExtractOutcome::NoData) {
        std::fprintf(stderr, "%s: no data found; no file written\n", name);
    } else if (result.outcome == ExtractOutcome::ShortData) {
        std::fprintf(stderr, "%s: only %d of %d bytes found; the rest is zero-filled\n", name,
                     result.bytesFound, size);
    } else if (result.outcome == ExtractOutcome::CannotCreate) {
        std::fprintf(stderr, "%s: cannot create the file: %s\n", name, std::strerror(result.error));
    } else {
        std::fprintf(stderr, "%s: cannot write the file: %s; file removed\n", name,
                     std::strerror(result.error));
    }
}
