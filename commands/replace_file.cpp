#include "commands/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kPathRoom = 4096;
// A clash means another run of this process id left a file behind; a few
// tries step past such leftovers.
constexpr int kCreateTries = 100;
// A write goes out in pieces of this size; between them an interrupt is seen.
constexpr std::size_t kWriteChunk = 1024 * 1024;

unsigned long process = 0;  // this process's id, asked for once

// Forms the temporary name "DIR/.NAME.PID-TRY.tmp" for `path`. The process id
// keeps concurrent runs apart; the try number steps past leftovers.
bool temporaryName(const char* path, int attempt, char (&out)[kPathRoom]) {
    if (process == 0) process = processId();
    const std::size_t directory = directoryPartLength(path);
    const int length =
        std::snprintf(out, sizeof out, "%.*s.%s.%lu-%d.tmp", static_cast<int>(directory), path,
                      path + directory, process, attempt);
    return length > 0 && static_cast<std::size_t>(length) < sizeof out;
}

}  // namespace

FileResult replaceFile(const char* path, const std::uint8_t* data, std::size_t size,
                       const FileIdentity& protect) {
    const PathStatus standing = pathStatus(path, Links::Own);
    if (standing.identity.sameAs(protect)) return {FileOutcome::IsImage, ""};
    if (standing.directory) return {FileOutcome::CannotCreate, errorText(EISDIR)};

    static char temporary[kPathRoom];
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kCreateTries; ++attempt) {
        if (!temporaryName(path, attempt, temporary)) {
            return {FileOutcome::CannotCreate, errorText(ENAMETOOLONG)};
        }
        // Named before it exists, so that an interrupt from now on removes it.
        setPendingFile(temporary);
        fd = createNewFile(temporary);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        clearPendingFile();
        return {FileOutcome::CannotCreate, errorText(error)};
    }

    // In chunks, so that an interrupt on Windows stops a large write soon.
    bool ok = true;
    int error = 0;
    for (std::size_t done = 0; ok && done < size;) {
        const std::size_t chunk = std::min(size - done, kWriteChunk);
        if (interruptRequested()) {
            ok = false;
            error = EINTR;
        } else if (!writeAll(fd, data + done, chunk)) {
            ok = false;
            error = errno;
        }
        done += chunk;
    }
    if (!closeFile(fd) && ok) {
        ok = false;
        error = errno;
    }
    if (ok && interruptRequested()) {
        ok = false;
        error = EINTR;
    }
    if (ok && !renameOver(temporary, path)) {
        ok = false;
        error = errno;
    }
    if (!ok) removeFile(temporary);
    // An interrupted run ends here, its temporary file gone.
    clearPendingFile();
    if (!ok) return {FileOutcome::WriteFailed, errorText(error)};
    return {FileOutcome::Written, ""};
}
