// The platform layer on POSIX systems (Linux, macOS, the BSDs, and the
// WebAssembly build of the page).
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace {

// The one place that fills a FileIdentity on POSIX systems.
FileIdentity identityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.known = true;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

}  // namespace

const char* errorText(int error) {
    return std::strerror(error);
}

PathStatus pathStatus(const char* path, Links links) {
    PathStatus status;
    struct stat info;
    if ((links == Links::Follow ? stat(path, &info) : lstat(path, &info)) != 0) {
        const int error = errno;
        // ENOENT means absent only when nothing stands at the name itself:
        // a link there that leads nowhere is something that cannot be read.
        if (error != ENOENT || (links == Links::Follow && lstat(path, &info) == 0)) {
            status.kind = PathKind::Failed;
            status.error = error;
        }
        return status;
    }
    status.identity = identityFrom(info);
    if (S_ISREG(info.st_mode)) {
        status.kind = PathKind::Regular;
        status.length = static_cast<std::uint64_t>(info.st_size);
    } else {
        status.kind = PathKind::NotRegular;
        status.directory = S_ISDIR(info.st_mode);
    }
    return status;
}

std::FILE* openForReading(const char* path) {
    return std::fopen(path, "rb");
}

bool seekTo(std::FILE* stream, std::uint64_t position) {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (position > kMaxOffset) return false;
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

StreamKind streamKind(std::FILE* stream) {
    struct stat info;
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
    if (fstat(fileno(stream), &info) != 0) return FileIdentity();
    return identityFrom(info);
}

std::FILE* anonymousTempFile() {
    return std::tmpfile();
}

char** utf8Arguments(int, char** argv) {
    return argv;
}

int makeDirectory(const char* path) {
    const int made = mkdir(path, 0777) == 0 ? 0 : errno;
    struct stat info;
    if (stat(path, &info) != 0) return made != 0 && made != EEXIST ? made : errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    // As entering it would: files can be made in it only if it can be searched.
    return access(path, X_OK) == 0 ? 0 : errno;
}

std::size_t directoryPartLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

bool startedInConsoleOfItsOwn() {
    return false;
}

const char* enterFolderOf(const char* path, int* error) {
    static char fullPath[4096];
    static char folder[4096];
    folder[0] = '\0';
    if (path[0] != '/' && getcwd(folder, sizeof folder) == nullptr) {
        *error = errno;
        return nullptr;
    }
    const std::size_t cwd = std::strlen(folder);
    const char* separator = cwd > 0 && folder[cwd - 1] != '/' ? "/" : "";
    const int length = std::snprintf(fullPath, sizeof fullPath, "%s%s%s", folder, separator, path);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof fullPath) {
        *error = ENAMETOOLONG;
        return nullptr;
    }
    const std::size_t folderLength = directoryPartLength(fullPath);
    std::memcpy(folder, fullPath, folderLength);
    folder[folderLength] = '\0';
    *error = chdir(folder) == 0 ? 0 : errno;
    return *error != 0 ? nullptr : path[0] == '/' ? path : fullPath;
}

unsigned long processId() {
    return static_cast<unsigned long>(getpid());
}

int createNewFile(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

long writeSome(int fd, const std::uint8_t* data, std::size_t size) {
    ssize_t written;
    do {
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
    return std::rename(from, to) == 0;
}

bool readerIsGone(int error) {
    return error == EPIPE;
}

namespace {

constexpr std::size_t kPendingRoom = 4096;
char pendingPath[kPendingRoom];
// Set while a temporary file exists that a signal must remove. Its path is
// written before the flag is raised and the flag is lowered before the path
// changes, so the handler never sees a path half written.
volatile std::sig_atomic_t pendingSet = 0;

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
    for (int signal : interrupting) {
        // Ignored when the process started, as nohup and a script's
        // background jobs arrange: it stays ignored.
        struct sigaction inherited;
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void setPendingFile(const char* path) {
    pendingSet = 0;
    if (std::strlen(path) >= kPendingRoom) return;
    std::strcpy(pendingPath, path);
    pendingSet = 1;
}

void clearPendingFile() {
    pendingSet = 0;
}

bool interruptRequested() {
    return false;
}

// Opened on first use (the commands run one thread): CP932 is Microsoft's
// Shift-JIS, the one the sets were named in, and SHIFT_JIS the nearest
// where a system lacks it. A plain variable, not a local static, so that
// nothing here calls into the C++ run time.
namespace {
iconv_t shiftJisConverter = reinterpret_cast<iconv_t>(-1);
bool shiftJisTried = false;
}  // namespace

long shiftJisCharacter(const unsigned char* bytes, int length) {
    if (!shiftJisTried) {
        shiftJisTried = true;
        shiftJisConverter = iconv_open("UTF-32LE", "CP932");
        if (shiftJisConverter == reinterpret_cast<iconv_t>(-1)) {
            shiftJisConverter = iconv_open("UTF-32LE", "SHIFT_JIS");
        }
    }
    const iconv_t converter = shiftJisConverter;
    if (converter == reinterpret_cast<iconv_t>(-1) || length < 1 || length > 2) return -1;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {};
    std::memcpy(in, bytes, static_cast<std::size_t>(length));
    unsigned char out[8] = {};
    char* inAt = in;
    char* outAt = reinterpret_cast<char*>(out);
    std::size_t inLeft = static_cast<std::size_t>(length);
    std::size_t outLeft = sizeof out;
    if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0 || sizeof out - outLeft != 4) {
        return -1;
    }
    return static_cast<long>(out[0] | out[1] << 8 | out[2] << 16 |
                             static_cast<unsigned long>(out[3]) << 24);
}
