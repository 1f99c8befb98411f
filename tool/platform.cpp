/*
 * Implements the platform.h functions twice: over Win32 and the C run-time library, with UTF-8
 * paths converted into static UTF-16 buffers, and over POSIX calls. The pendingSet flag ties
 * setPendingFile() to the signal handler. setPendingFile() copies the temporary file's path into a
 * static buffer and raises the flag. onInterrupt() removes that file, restores the default action
 * and raises the signal again. writeAll(), shared by both, keeps calling writeSome() until every
 * byte is out.
 */
#include "tool/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {
// Set while a temporary file exists that a signal must remove. Its path is
// written before the flag is raised and the flag is lowered before the path
// changes, so the handler never sees a path half written.
volatile std::sig_atomic_t pendingSet = 0;
}  // namespace

#ifdef _WIN32

// windows.h first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <sys/stat.h>
// clang-format on

namespace {
constexpr int kWideRoom = 32768;  // the longest path Windows accepts

// The length -1 converts the terminator too, and MB_ERR_INVALID_CHARS makes malformed UTF-8 fail
// instead of being replaced. So a bad path or one past kWideRoom units gives false, which callers
// turn into EINVAL or Missing.
bool widen(const char* path, wchar_t* out) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, kWideRoom) > 0;
}

// Maps only the Win32 errors that callers tell apart; every other code becomes EIO.
int errnoFromWindows(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        default:
            return EIO;
    }
}

// Separate buffers, so that a call may use nodeAt() on a path it holds.
wchar_t wideFrom[kWideRoom];
wchar_t wideTo[kWideRoom];
wchar_t wideNode[kWideRoom];
wchar_t widePending[kWideRoom];
// Three UTF-8 bytes per UTF-16 unit is the most any conversion needs; a surrogate pair is two
// units and four bytes. Up to 63 argument pointers fit, plus the null that ends the list.
char argumentText[3 * kWideRoom];
char* argumentPointers[64];
}  // namespace

char** utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Falls back to the untouched argv when the wide command line cannot be split, disagrees with
    // argc, or has too many arguments for argumentPointers.
    if (wide == nullptr || count != argc || count >= 64) {
        if (wide != nullptr) LocalFree(wide);
        return argv;
    }
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        // Arguments are packed end to end with their terminators. For "a" and "bc", the first
        // takes bytes 0-1 and the second starts at 2, so room shrinks with each one.
        const int room = static_cast<int>(sizeof argumentText - used);
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argumentText + used, room,
                                               nullptr, nullptr);
        // A conversion that fails or does not fit returns 0, and the whole conversion is given up.
        if (length <= 0) {
            LocalFree(wide);
            return argv;
        }
        argumentPointers[i] = argumentText + used;
        used += static_cast<std::size_t>(length);
    }
    argumentPointers[count] = nullptr;
    LocalFree(wide);
    return argumentPointers;
}

int makeAndEnterDirectory(const char* path) {
    if (!widen(path, wideFrom)) return EINVAL;
    // mkdir's errno is kept aside, and chdir is tried either way, so a directory that already
    // exists is simply entered.
    const int made = _wmkdir(wideFrom) == 0 ? 0 : errno;
    if (_wchdir(wideFrom) == 0) return 0;
    const int entering = errno;
    // A creation failure other than "name taken" is the more telling reason, so it is reported
    // over chdir's.
    if (made != 0 && made != EEXIST) return made;
    // The run-time library says EINVAL for a plain file; say what it is.
    FileIdentity ignored;
    const NodeKind kind = nodeAt(path, true, &ignored);
    // nodeAt() follows links here; a directory or a missing node keeps chdir's errno.
    return kind == NodeKind::Regular || kind == NodeKind::Other ? ENOTDIR : entering;
}

void leaveDirectory() {
    _wchdir(L"..");
}

NodeKind nodeAt(const char* path, bool followLinks, FileIdentity* identity) {
    *identity = FileIdentity();
    if (!widen(path, wideNode)) return NodeKind::Missing;
    // Backup semantics let CreateFileW open a directory. Opening the reparse point gives the link
    // itself when links are not followed. Access 0 asks for attributes only.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        CreateFileW(wideNode, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Any other open failure, such as access denied, counts as Other, so callers never take
        // the name as free.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NodeKind::Missing
                                                                              : NodeKind::Other;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A directory also reports FILE_TYPE_DISK; the attribute check below tells it apart.
    NodeKind kind = GetFileType(handle) == FILE_TYPE_DISK ? NodeKind::Regular : NodeKind::Other;
    if (GetFileInformationByHandle(handle, &info)) {
        identity->known = true;
        identity->device = info.dwVolumeSerialNumber;
        // The volume serial number and the 64-bit file index play the part of st_dev and st_ino.
        identity->file =
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        // Without followLinks, a directory that is a reparse point stays Other, since the link
        // itself is the node.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (followLinks || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)) {
            kind = NodeKind::Directory;
        }
    }
    CloseHandle(handle);
    return kind;
}

std::size_t directoryPartLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        // Both separators count, and a colon at index 1 ends a drive prefix: "C:set.d88" gives 2,
        // "C:\a\b.d88" gives 5.
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) length = i + 1;
    }
    return length;
}

unsigned long processId() {
    return static_cast<unsigned long>(_getpid());
}

int createNewFile(const char* path) {
    if (!widen(path, wideFrom)) {
        errno = EINVAL;
        return -1;
    }
    return _wopen(wideFrom, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

long writeSome(int fd, const std::uint8_t* data, std::size_t size) {
    // _write takes an unsigned count, so the size is capped at 1 GiB. A larger buffer comes back
    // as a partial count, which writeAll() loops over.
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
}

bool closeFile(int fd) {
    return _close(fd) == 0;
}

void removeFile(const char* path) {
    if (widen(path, wideFrom)) DeleteFileW(wideFrom);
}

bool renameOver(const char* from, const char* to) {
    if (!widen(from, wideFrom) || !widen(to, wideTo)) {
        errno = EINVAL;
        return false;
    }
    // rename() fails on Windows when the target exists; this replaces it.
    // Another program that has the target open (a virus scanner, an indexer,
    // another run replacing it at the same moment) makes it fail for a
    // moment, so a refusal is tried again for up to about a second.
    DWORD error = ERROR_SUCCESS;
    // 100 tries with 10 ms between them come to about one second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING)) return true;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        FileIdentity standing;
        // A directory at the target will not give way by waiting, so the retries stop.
        if (nodeAt(to, false, &standing) == NodeKind::Directory) break;
        Sleep(10);
    }
    FileIdentity ignored;
    const bool directory = nodeAt(to, false, &ignored) == NodeKind::Directory;
    // Access denied with a directory at the name is reported as EISDIR rather than EACCES.
    errno = error == ERROR_ACCESS_DENIED && directory ? EISDIR : errnoFromWindows(error);
    return false;
}

bool readerIsGone(int error) {
    // The run-time library reports a write to a pipe closed at its far end
    // as EINVAL.
    const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    // Checks whether standard output's handle is a pipe, since only then does EINVAL mean a closed
    // reader.
    return error == EPIPE || (error == EINVAL && GetFileType(out) == FILE_TYPE_PIPE);
}

namespace {
void onInterrupt(int signal) {
    if (pendingSet) DeleteFileW(widePending);
    // Restoring the default action before raising makes the process end as the signal alone would
    // have ended it.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
}  // namespace

void installSignalHandlers() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::signal(SIGBREAK, onInterrupt);
}

void setPendingFile(const char* path) {
    // Lowered before the buffer is rewritten. A path that cannot be widened leaves it lowered, so
    // that file is not removed on a signal.
    pendingSet = 0;
    if (path == nullptr) return;
    if (widen(path, widePending)) pendingSet = 1;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t kPendingRoom = 4096;
char pendingPath[kPendingRoom];
}  // namespace

char** utf8Arguments(int, char** argv) {
    return argv;
}

int makeAndEnterDirectory(const char* path) {
    const int made = mkdir(path, 0777) == 0 ? 0 : errno;
    if (chdir(path) == 0) return 0;
    // mkdir's reason wins unless the name was already taken; otherwise chdir's errno is returned.
    return made != 0 && made != EEXIST ? made : errno;
}

void leaveDirectory() {
    // If that fails there is nothing left to undo.
    [[maybe_unused]] const int ignored = chdir("..");
}

NodeKind nodeAt(const char* path, bool followLinks, FileIdentity* identity) {
    *identity = FileIdentity();
    struct stat info;
    // Any stat failure, including one for lack of permission, is reported as Missing.
    if ((followLinks ? stat(path, &info) : lstat(path, &info)) != 0) return NodeKind::Missing;
    identity->known = true;
    identity->device = static_cast<std::uint64_t>(info.st_dev);
    identity->file = static_cast<std::uint64_t>(info.st_ino);
    if (S_ISDIR(info.st_mode)) return NodeKind::Directory;
    return S_ISREG(info.st_mode) ? NodeKind::Regular : NodeKind::Other;
}

std::size_t directoryPartLength(const char* path) {
    // Only '/' separates, so a backslash is part of a name here.
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

unsigned long processId() {
    return static_cast<unsigned long>(getpid());
}

int createNewFile(const char* path) {
    // O_EXCL fails with EEXIST when anything stands at the name, even a symbolic link that leads
    // nowhere; O_CLOEXEC keeps the descriptor from child processes.
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

long writeSome(int fd, const std::uint8_t* data, std::size_t size) {
    ssize_t written;
    do {
        // A write cut short by a signal before any byte is retried; a partial count is returned as
        // is.
        written = write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    return static_cast<long>(written);
}

bool closeFile(int fd) {
    return close(fd) == 0;
}

void removeFile(const char* path) {
    unlink(path);
}

bool renameOver(const char* from, const char* to) {
    // POSIX rename replaces the target in one step, and a symbolic link at the target is replaced,
    // not followed.
    return std::rename(from, to) == 0;
}

bool readerIsGone(int error) {
    return error == EPIPE;
}

namespace {
// Only async-signal-safe calls: unlink, signal, raise.
void onInterrupt(int signal) {
    if (pendingSet) unlink(pendingPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
}  // namespace

void installSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Block the others while one is handled, so the file is removed once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = SA_RESTART;
    const int interrupting[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal : interrupting) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void setPendingFile(const char* path) {
    pendingSet = 0;
    // A path too long for pendingPath leaves the flag lowered, so that file is not removed on a
    // signal.
    if (path == nullptr || std::strlen(path) >= kPendingRoom) return;
    std::strcpy(pendingPath, path);
    pendingSet = 1;
}

#endif

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const long written = writeSome(fd, data, size);
        // A write that reports 0 bytes would otherwise loop forever; it is treated as a full disk.
        // For 10 bytes, counts of 6 and then 4 end the loop with true.
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
