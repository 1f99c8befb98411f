// The platform layer on Windows: UTF-16 paths and the wide-character API,
// Windows errors mapped to errno values, console events for interrupts.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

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

// UTF-8 to UTF-16; false for text that is not UTF-8 or too long.
bool widen(const char* path, wchar_t* out) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, kWideRoom) > 0;
}

// Separate buffers, so that a call may look at a path while another holds
// one. The console handler uses widePending alone.
wchar_t wideOpen[kWideRoom];
wchar_t wideFrom[kWideRoom];
wchar_t wideTo[kWideRoom];
wchar_t wideNode[kWideRoom];
wchar_t wideScratch[kWideRoom];
wchar_t widePending[kWideRoom];
char argumentText[3 * kWideRoom];
char* argumentPointers[64];

int errnoFromWindows(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        default:
            return EIO;
    }
}

// The one place that fills a FileIdentity on Windows.
FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.known = true;
    identity.device = info.dwVolumeSerialNumber;
    identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

HANDLE handleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// What an open handle is. `link` is true when it was opened without
// following a link, so that a link (a reparse point) counts as itself.
PathStatus describe(HANDLE handle, bool link) {
    PathStatus status;
    status.kind = PathKind::NotRegular;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return status;
    status.identity = identityFrom(info);
    const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.directory = !(link && reparse);
    } else if (disk && !(link && reparse)) {
        status.kind = PathKind::Regular;
        status.length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return status;
}

// Whether `wide` names a device (NUL, CON, COM1, \\.\PhysicalDrive0...) as
// the system reads it: such a name becomes \\.\NAME in full. A name that
// goes on below the device (\\.\C:\dir\file) is a file.
bool isDeviceName(const wchar_t* wide) {
    const DWORD length = GetFullPathNameW(wide, kWideRoom, wideScratch, nullptr);
    if (length == 0 || length >= static_cast<DWORD>(kWideRoom)) return false;
    if (std::wcsncmp(wideScratch, L"\\\\.\\", 4) != 0) return false;
    return std::wcschr(wideScratch + 4, L'\\') == nullptr;
}

// For a name that was not found: ENOTDIR when the nearest part of the path
// that exists is not a directory (as POSIX systems say), else ENOENT.
int notFoundReason(const wchar_t* wide) {
    std::wcscpy(wideScratch, wide);
    for (;;) {
        wchar_t* cut = nullptr;
        for (wchar_t* at = wideScratch; *at != L'\0'; ++at) {
            if (*at == L'\\' || *at == L'/') cut = at;
        }
        if (cut == nullptr || cut == wideScratch) return ENOENT;
        *cut = L'\0';
        if (cut > wideScratch && cut[-1] == L':') return ENOENT;  // a drive's root
        const DWORD attributes = GetFileAttributesW(wideScratch);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENOENT : ENOTDIR;
        }
    }
}

HANDLE openToDescribe(const wchar_t* wide, bool link) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

}  // namespace

const char* errorText(int error) {
    // The words of the GNU C library, for every value the platform layer
    // reports; the run-time library words some differently (and ELOOP not
    // at all).
    switch (error) {
        case 0:
            return "Success";
        case EPERM:
            return "Operation not permitted";
        case ENOENT:
            return "No such file or directory";
        case EINTR:
            return "Interrupted system call";
        case EIO:
            return "Input/output error";
        case EBADF:
            return "Bad file descriptor";
        case EAGAIN:
            return "Resource temporarily unavailable";
        case ENOMEM:
            return "Cannot allocate memory";
        case EACCES:
            return "Permission denied";
        case EBUSY:
            return "Device or resource busy";
        case EEXIST:
            return "File exists";
        case EXDEV:
            return "Invalid cross-device link";
        case ENODEV:
            return "No such device";
        case ENOTDIR:
            return "Not a directory";
        case EISDIR:
            return "Is a directory";
        case EINVAL:
            return "Invalid argument";
        case ENFILE:
            return "Too many open files in system";
        case EMFILE:
            return "Too many open files";
        case EFBIG:
            return "File too large";
        case ENOSPC:
            return "No space left on device";
        case ESPIPE:
            return "Illegal seek";
        case EROFS:
            return "Read-only file system";
        case EPIPE:
            return "Broken pipe";
        case ENAMETOOLONG:
            return "File name too long";
        case ENOTEMPTY:
            return "Directory not empty";
        case ELOOP:
            return "Too many levels of symbolic links";
        default: {
            static char unknown[32];
            std::snprintf(unknown, sizeof unknown, "Unknown error %d", error);
            return unknown;
        }
    }
}

PathStatus pathStatus(const char* path, Links links) {
    PathStatus status;
    if (!widen(path, wideNode)) {
        status.kind = PathKind::Failed;
        status.error = EINVAL;
        return status;
    }
    if (isDeviceName(wideNode)) {
        status.kind = PathKind::NotRegular;
        return status;
    }
    const bool link = links == Links::Own;
    HANDLE handle = openToDescribe(wideNode, link);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            status.kind = PathKind::Failed;
            status.error = errnoFromWindows(error);
            return status;
        }
        // Something stands at the name when a link there leads nowhere.
        if (!link && (handle = openToDescribe(wideNode, true)) != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            status.kind = PathKind::Failed;
            status.error = ENOENT;
            return status;
        }
        const int reason = error == ERROR_PATH_NOT_FOUND ? notFoundReason(wideNode) : ENOENT;
        if (reason != ENOENT) {
            status.kind = PathKind::Failed;
            status.error = reason;
        }
        return status;
    }
    status = describe(handle, link);
    CloseHandle(handle);
    return status;
}

std::FILE* openForReading(const char* path) {
    if (!widen(path, wideOpen)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wideOpen, L"rb");
}

bool seekTo(std::FILE* stream, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return _fseeki64(stream, static_cast<__int64>(position), SEEK_SET) == 0;
}

StreamKind streamKind(std::FILE* stream) {
    const HANDLE handle = handleOf(stream);
    if (GetFileType(handle) != FILE_TYPE_DISK) return StreamKind::Sequential;
    return describe(handle, false).directory ? StreamKind::Directory : StreamKind::Seekable;
}

bool streamSize(std::FILE* stream, std::uint64_t* size) {
    if (_fseeki64(stream, 0, SEEK_END) != 0) return false;
    const __int64 end = _ftelli64(stream);
    if (end < 0) return false;
    *size = static_cast<std::uint64_t>(end);
    return true;
}

FileIdentity identityOf(std::FILE* stream) {
    return describe(handleOf(stream), false).identity;
}

std::FILE* anonymousTempFile() {
    // tmpfile() on Windows creates its file in the root of the current
    // drive, where a user may not write; the user's temporary folder is used.
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"d88", 0, path) == 0) {
        return nullptr;
    }
    const HANDLE handle =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) _close(fd);
    return stream;
}

char** utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc || count >= 64) {
        if (wide != nullptr) LocalFree(wide);
        return argv;
    }
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const int room = static_cast<int>(sizeof argumentText - used);
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argumentText + used, room,
                                               nullptr, nullptr);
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

int makeDirectory(const char* path) {
    if (!widen(path, wideFrom)) return EINVAL;
    const int made = _wmkdir(wideFrom) == 0 ? 0 : errno;
    if (made != 0 && made != EEXIST) return made;
    const PathStatus standing = pathStatus(path, Links::Follow);
    if (standing.kind == PathKind::Failed) return standing.error;
    if (standing.kind != PathKind::NotRegular || !standing.directory) return ENOTDIR;
    return 0;
}

std::size_t directoryPartLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) length = i + 1;
    }
    return length;
}

bool startedInConsoleOfItsOwn() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    // A script may start a program in a new console with its input or
    // output redirected: that is no start by Explorer.
    const auto redirected = [](DWORD which) {
        const DWORD type = GetFileType(GetStdHandle(which));
        return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
    };
    return !redirected(STD_INPUT_HANDLE) && !redirected(STD_OUTPUT_HANDLE);
}

const char* enterFolderOf(const char* path, int* error) {
    static char fullPath[3 * kWideRoom];
    if (!widen(path, wideScratch)) {
        *error = EINVAL;
        return nullptr;
    }
    // The full path first, from the current folder as it is: a relative
    // path (a shortcut may give one, or "\\sets\\game.d88" and "C:game.d88")
    // names nothing, or something else, once the folder changed.
    const DWORD full = GetFullPathNameW(wideScratch, kWideRoom, wideFrom, nullptr);
    if (full == 0 || full >= static_cast<DWORD>(kWideRoom)) {
        *error = full == 0 ? errnoFromWindows(GetLastError()) : ENAMETOOLONG;
        return nullptr;
    }
    // A path from a drive's root, or a UNC path, as Explorer gives, is kept
    // as it was given.
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool complete = (separator(path[0]) && separator(path[1])) ||
                          (path[0] != '\0' && path[1] == ':' && separator(path[2]));
    if (!complete &&
        WideCharToMultiByte(CP_UTF8, 0, wideFrom, -1, fullPath, static_cast<int>(sizeof fullPath),
                            nullptr, nullptr) <= 0) {
        *error = ENAMETOOLONG;
        return nullptr;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; wideFrom[i] != L'\0'; ++i) {
        if (wideFrom[i] == L'/' || wideFrom[i] == L'\\' || (i == 1 && wideFrom[i] == L':')) {
            length = i + 1;
        }
    }
    // A full path always has a folder part: "C:\" for a set in a drive's
    // root.
    wideFrom[length] = L'\0';
    if (length > 0 && !SetCurrentDirectoryW(wideFrom)) {
        *error = errnoFromWindows(GetLastError());
        return nullptr;
    }
    *error = 0;
    return complete ? path : fullPath;
}

unsigned long processId() {
    return static_cast<unsigned long>(_getpid());
}

int createNewFile(const char* path) {
    if (!widen(path, wideFrom)) {
        errno = EINVAL;
        return -1;
    }
    // Shared for deletion, so that a console handler that waited in vain
    // for the write to stop can still have the file removed once closed.
    const HANDLE handle = CreateFileW(wideFrom, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoFromWindows(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int error = errno;
        CloseHandle(handle);
        DeleteFileW(wideFrom);
        errno = error;
    }
    return fd;
}

long writeSome(int fd, const std::uint8_t* data, std::size_t size) {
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0 && interruptRequested()) {
            errno = EINTR;
            return false;
        }
        if (MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING)) return true;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        if (pathStatus(to, Links::Own).directory) break;
        Sleep(10);
    }
    const bool directory = pathStatus(to, Links::Own).directory;
    errno = error == ERROR_ACCESS_DENIED && directory ? EISDIR : errnoFromWindows(error);
    return false;
}

bool readerIsGone(int error) {
    // The run-time library reports a write to a pipe closed at its far end
    // as EINVAL.
    const HANDLE out = handleOf(stdout);
    return error == EPIPE || (error == EINVAL && GetFileType(out) == FILE_TYPE_PIPE);
}

namespace {

// Where the main thread stands, changed only by interlocked operations. The
// handler moves Idle to IdleStopped (and ends the process itself) or
// Writing to WritingStopped (and waits for the main thread to end it).
enum : LONG { kIdle = 0, kWriting = 1, kIdleStopped = 2, kWritingStopped = 3 };
volatile LONG runState = kIdle;
volatile LONG stopStatus = kInterruptedStatus;

[[noreturn]] void endProcess() {
    // Not ExitProcess: the handler's thread may hold locks that the
    // libraries' clean-up would wait for. Like a signal on POSIX systems,
    // this flushes nothing more.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stopStatus));
    for (;;) Sleep(INFINITE);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&stopStatus, kInterruptedStatus);
    } else if (event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&stopStatus, kHangUpStatus);
    } else {
        return FALSE;  // logoff and shutdown: as the system does by default
    }
    for (;;) {
        if (InterlockedCompareExchange(&runState, kIdleStopped, kIdle) == kIdle) endProcess();
        if (InterlockedCompareExchange(&runState, kWritingStopped, kWriting) != kIdle) break;
    }
    // The main thread removes its temporary file and ends the process.
    Sleep(kInterruptWaitMillis);
    // It did not, within the wait: have the file removed once the system
    // closes it, which it can since it was opened shared for deletion.
    DeleteFileW(widePending);
    endProcess();
}

}  // namespace

void installSignalHandlers() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void setPendingFile(const char* path) {
    if (!widen(path, widePending)) widePending[0] = L'\0';
    if (InterlockedCompareExchange(&runState, kWriting, kIdle) == kIdleStopped) endProcess();
}

void clearPendingFile() {
    if (InterlockedCompareExchange(&runState, kIdle, kWriting) == kWritingStopped) endProcess();
}

bool interruptRequested() {
    return runState == kWritingStopped;
}

long shiftJisCharacter(const unsigned char* bytes, int length) {
    if (length < 1 || length > 2) return -1;
    wchar_t wide[2] = {};
    const int count = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS,
                                          reinterpret_cast<const char*>(bytes), length, wide, 2);
    if (count == 1 && (wide[0] < 0xD800 || wide[0] > 0xDFFF)) return static_cast<long>(wide[0]);
    if (count == 2 && wide[0] >= 0xD800 && wide[0] <= 0xDBFF && wide[1] >= 0xDC00 &&
        wide[1] <= 0xDFFF) {
        return 0x10000 + ((static_cast<long>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00);
    }
    return -1;
}
