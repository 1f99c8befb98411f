/*
 * Implements the calls declared in image_platform.h once for Windows and once for POSIX systems,
 * picked at compile time. On Windows a UTF-8 path is widened to UTF-16 before it is opened;
 * elsewhere it goes to fopen as it is. On both, seeks and lengths use 64-bit offsets, while
 * streamKind and identityOf ask the system about the descriptor behind a FILE*. streamSize leaves
 * the stream at its end, so a caller seeks back with seekTo before reading.
 */
#include "image/image_platform.h"

#ifdef _WIN32

// windows.h first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cerrno>

namespace {
// UTF-8 to UTF-16 into a buffer of the longest path Windows accepts.
bool widen(const char* path, wchar_t (&out)[32768]) {
    // A length of -1 converts the terminating null too; the result is 0 for text that is not UTF-8
    // or needs more than 32768 wide characters.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, 32768) > 0;
}
}  // namespace

std::FILE* openForReading(const char* path) {
    // Static, so its 64 KiB do not sit on the stack.
    static wchar_t wide[32768];
    if (!widen(path, wide)) {
        // MultiByteToWideChar sets no errno, and callers expect one on failure.
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wide, L"rb");
}

bool seekTo(std::FILE* stream, std::uint64_t position) {
    // A larger position would turn negative once cast to __int64.
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return _fseeki64(stream, static_cast<__int64>(position), SEEK_SET) == 0;
}

StreamKind streamKind(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // Pipes, consoles and devices such as NUL are read once; only disk files go on to the
    // directory check.
    if (GetFileType(handle) != FILE_TYPE_DISK) return StreamKind::Sequential;
    BY_HANDLE_FILE_INFORMATION info;
    // When the attributes cannot be read, the file counts as seekable.
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return StreamKind::Directory;
    }
    return StreamKind::Seekable;
}

bool streamSize(std::FILE* stream, std::uint64_t* size) {
    if (_fseeki64(stream, 0, SEEK_END) != 0) return false;
    const __int64 end = _ftelli64(stream);
    if (end < 0) return false;
    *size = static_cast<std::uint64_t>(end);
    return true;
}

FileIdentity identityOf(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION info;
    FileIdentity identity;
    if (!GetFileInformationByHandle(handle, &info)) return identity;
    identity.known = true;
    identity.device = info.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves: high 1 and low 5 give 0x100000005.
    identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

std::FILE* anonymousTempFile() {
    // tmpfile() on Windows creates its file in the root of the current
    // drive, where a user may not write; the user's temporary folder is used.
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    // A unique number of 0 makes GetTempFileNameW create an empty file under a fresh name, which
    // CREATE_ALWAYS then reopens.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"d88", 0, path) == 0) {
        return nullptr;
    }
    const HANDLE handle =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // On success the descriptor owns the handle, so CloseHandle is only for failure.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    // Closing the descriptor also closes the handle and so deletes the file.
    if (stream == nullptr) _close(fd);
    return stream;
}

#else

#include <sys/stat.h>
#include <sys/types.h>

#include <limits>

std::FILE* openForReading(const char* path) {
    return std::fopen(path, "rb");
}

bool seekTo(std::FILE* stream, std::uint64_t position) {
    // off_t may be narrower than 64 bits, where a larger position would wrap.
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (position > kMaxOffset) return false;
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

StreamKind streamKind(std::FILE* stream) {
    struct stat info;
    // When fstat fails, the stream is read once, from start to end.
    if (fstat(fileno(stream), &info) != 0) return StreamKind::Sequential;
    if (S_ISDIR(info.st_mode)) return StreamKind::Directory;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return StreamKind::Seekable;
    return StreamKind::Sequential;
}

bool streamSize(std::FILE* stream, std::uint64_t* size) {
    if (fseeko(stream, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(stream);
    if (end < 0) return false;
    *size = static_cast<std::uint64_t>(end);
    return true;
}

FileIdentity identityOf(std::FILE* stream) {
    struct stat info;
    FileIdentity identity;
    if (fstat(fileno(stream), &info) != 0) return identity;
    identity.known = true;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

std::FILE* anonymousTempFile() {
    return std::tmpfile();
}

#endif
