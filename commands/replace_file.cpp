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

// The longest name the usual file systems take for one file, in bytes of
// UTF-8 (ext4, XFS and Btrfs count bytes; NTFS and APFS count 255
// characters, never fewer than the bytes).
constexpr std::size_t kNameMax = 255;

// Forms the temporary name "DIR/.NAME.PID-TRY.tmp" for `path`. The process id
// keeps concurrent runs apart; the try number steps past leftovers. A name
// too long to take the rest within kNameMax is cut, at the start of a
// character: one process writes one file at a time, so the id and the try
// number keep the name its own.
bool temporaryName(const char* path, int attempt, char (&out)[kPathRoom]) {
    if (process == 0) process = processId();
    const std::size_t directory = directoryPartLength(path);
    const char* name = path + directory;
    char suffix[48];
    const int suffixLength = std::snprintf(suffix, sizeof suffix, ".%lu-%d.tmp", process, attempt);
    if (suffixLength <= 0 || static_cast<std::size_t>(suffixLength) >= sizeof suffix) return false;
    const std::size_t room = kNameMax - 1 - static_cast<std::size_t>(suffixLength);
    std::size_t kept = std::strlen(name);
    if (kept > room) {
        kept = room;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    }
    const int length = std::snprintf(out, sizeof out, "%.*s.%.*s%s", static_cast<int>(directory),
                                     path, static_cast<int>(kept), name, suffix);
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
