// Everything the reader and the commands need from the operating system and
// that differs between POSIX systems and Windows. Nothing else in the
// product depends on the platform. platform_posix.cpp and
// platform_windows.cpp each implement it for one kind of system;
// platform.cpp holds what both share.
//
// Paths are UTF-8 throughout; on Windows they are converted to UTF-16 here,
// so that a set named in any language opens whatever the system's code
// page. Errors are errno values on both platforms (Windows errors are mapped
// to the nearest one), and errorText() words them the same way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Errors

// The words for errno value `error`, the same on every platform: those of
// strerror on a GNU system ("No such file or directory", "Permission denied",
// "Too many levels of symbolic links", ...). Windows' run-time library words
// some differently and lacks others; there the same English text is given
// for every value the platform layer reports. Never nullptr.
const char* errorText(int error);

// ---- What stands at a name

// Names one file on one file system: device and inode on POSIX systems,
// volume serial number and file index on Windows.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;

    bool sameAs(const FileIdentity& other) const {
        return known && other.known && device == other.device && file == other.file;
    }
};

enum class PathKind {
    // Nothing stands at the name: ENOENT on POSIX systems, "file not found"
    // or "path not found" on Windows, and only then.
    Absent,
    // A regular file; `length` is its length as the file system records it.
    Regular,
    // Something that is not a regular file: a directory (`directory` is
    // true), a device (/dev/null; NUL, CON and the other device names on
    // Windows), a FIFO, a socket; without following links, a link itself.
    NotRegular,
    // What stands there cannot be told; `error` says why: ENOENT for a link
    // that leads nowhere, ELOOP for a loop of links, EACCES for a directory
    // on the way that may not be searched, ENOTDIR for a file where a
    // directory should be, EIO...
    Failed,
};

enum class Links {
    Follow,  // the status of what a link leads to
    Own,     // the status of the link itself
};

struct PathStatus {
    PathKind kind = PathKind::Absent;
    bool directory = false;    // NotRegular: a directory
    std::uint64_t length = 0;  // Regular: its length in bytes (64-bit)
    int error = 0;             // Failed: an errno value, for errorText()
    FileIdentity identity;     // Regular; NotRegular but Windows' device names
};

// What stands at `path`, asked of the file system: nothing is opened for
// reading or writing, so a FIFO does not block and a large file is not read.
PathStatus pathStatus(const char* path, Links links);

// ---- Reading

enum class StreamKind {
    Seekable,    // a regular file or a disk: read where needed
    Sequential,  // a pipe, a FIFO, a terminal: read once from start to end
    Directory,   // not something to read at all
};

// Opens `path` for binary reading; nullptr with errno set on failure.
std::FILE* openForReading(const char* path);
// Seeks to `position` from the start; false when the platform cannot.
bool seekTo(std::FILE* stream, std::uint64_t position);
StreamKind streamKind(std::FILE* stream);
// The length of a seekable file; false when it cannot be told.
bool streamSize(std::FILE* stream, std::uint64_t* size);
FileIdentity identityOf(std::FILE* stream);
// A new read-write binary file that disappears once it is closed.
std::FILE* anonymousTempFile();

// ---- Arguments, directories, names

// The process arguments, as UTF-8. On POSIX systems that is `argv` itself;
// on Windows the UTF-16 command line converted into a fixed buffer.
char** utf8Arguments(int argc, char** argv);

// Creates directory `path` (0777 less the umask) unless something stands at
// that name, and checks that files can be made in it: what stands there
// must be a directory, or lead to one, that may be searched. Returns 0, or
// the errno that tells why not: the creation's when nothing stood there,
// ENOTDIR for a file that is not a directory, ENOENT for a link that leads
// nowhere, ELOOP, EACCES... The current directory never changes.
int makeDirectory(const char* path);

// The Unicode code point of one Shift-JIS character (code page 932, as the
// sets' disks were named): one byte, or a lead byte and a trail byte, in
// `bytes` of `length` 1 or 2. -1 when the system's code page 932 has no
// character for them. Asks what the system gives: iconv's CP932 on POSIX
// systems, MultiByteToWideChar on Windows.
long shiftJisCharacter(const unsigned char* bytes, int length);

// Length of the directory part of `path`, separator included; 0 for a bare name.
std::size_t directoryPartLength(const char* path);
unsigned long processId();

// ---- Started from Explorer

// Whether the program runs in a console of its own, as Explorer starts a
// console program for a double-click, a file dropped on it or a shortcut:
// it is its console's only process, and neither standard input nor
// standard output is a file or a pipe. Always false on POSIX systems, where
// nothing starts a program so.
bool startedInConsoleOfItsOwn();
// Makes the folder that holds `path` the current directory, `path` being
// taken from the current directory as it was. Returns the path that still
// names the file from there: `path` itself when it is complete (from a
// drive's root, or a UNC path, on Windows), else `path` in full, in a
// buffer of its own (a relative path, as a shortcut may give, names nothing
// once the folder changed). nullptr, with *error set to the errno of the
// failure, when the folder cannot be entered.
const char* enterFolderOf(const char* path, int* error);

// ---- Writing

// Creates `path` as a new file for writing, failing if anything stands at
// that name; permissions are 0666 less the umask. Returns a descriptor, or
// -1 with errno set (EEXIST when something stands there).
int createNewFile(const char* path);
// Writes what it can of `size` bytes: the count written, or -1 with errno set.
long writeSome(int fd, const std::uint8_t* data, std::size_t size);
// Writes all `size` bytes; false with errno set when any write fails.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size);
bool closeFile(int fd);
void removeFile(const char* path);
// Renames `from` onto `to`, replacing what stands at `to` (not what a link
// there leads to) in one step. On Windows a refusal while another program
// holds `to` open is tried again for up to about a second; an interrupt
// (see below) ends those tries with EINTR.
bool renameOver(const char* from, const char* to);

// Whether a failed write to standard output, with errno `error`, means that
// nothing reads it any more (a closed pipe). Call right after the write.
bool readerIsGone(int error);

// ---- Signals and interrupts
//
// A run that is interrupted removes the temporary file it is writing, if
// any, replaces nothing more, and ends with the interrupted status:
//
// - POSIX systems: SIGINT, SIGTERM and SIGHUP remove the file named by
//   setPendingFile() in the handler, then end the process by the same
//   signal, so a shell reports 128 + the signal's number (130 for SIGINT,
//   143 for SIGTERM, 129 for SIGHUP). A signal that the process inherited
//   as ignored (as under nohup, or for SIGINT in a background job of a
//   script) stays ignored.
// - Windows: the console handler runs on a thread of its own while the
//   main thread goes on, and a file still open cannot be removed. So the
//   handler only raises a flag and waits, for up to kInterruptWaitMillis:
//   replaceFile() looks at the flag (interruptRequested()) between chunks
//   of a write and before the rename, and on seeing it closes and removes
//   its temporary file; clearPendingFile() then ends the process. Outside a
//   write there is nothing to remove and the handler ends the process at
//   once. Ctrl-C and Ctrl-Break end it with status 130 (kInterruptedStatus,
//   as a shell reports SIGINT), closing the console window with 129 (as
//   for SIGHUP). Ctrl-C is left alone when the process inherited it as
//   ignored (started in a process group of its own, or by a program that
//   ignores it); the system then calls no handler for it.
//
// SIGPIPE is ignored, so that a closed listing pipe shows up as a write
// error, and so is SIGXFSZ, so that a write past the file-size limit
// (ulimit -f) fails with EFBIG like any other failed write.
void installSignalHandlers();

constexpr int kInterruptedStatus = 130;  // Windows: Ctrl-C and Ctrl-Break
constexpr int kHangUpStatus = 129;       // Windows: the console window closed
// Under the 5 s the system leaves a process once its console is closed.
constexpr unsigned kInterruptWaitMillis = 3000;

// Names the temporary file that an interrupt must remove from now on;
// `path` is copied. Call before creating it, and again for each new name
// tried.
void setPendingFile(const char* path);
// The temporary file is gone (renamed or removed). On Windows, a run
// interrupted meanwhile ends here with the interrupted status.
void clearPendingFile();
// Whether an interrupt asks the write in progress to stop: close and remove
// the temporary file, rename nothing, and call clearPendingFile(). Always
// false on POSIX systems, where the signal handler itself removes the file.
bool interruptRequested();
