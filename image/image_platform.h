// What the reader needs from the operating system and that differs between
// POSIX systems and Windows: opening a file by a UTF-8 path, 64-bit seeks,
// telling a seekable file from a stream, an anonymous temporary file, and
// the identity of an open file. Nothing else in the reader depends on the
// platform.
#pragma once

#include <cstdint>
#include <cstdio>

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

enum class StreamKind {
    Seekable,    // a regular file or a disk: read where needed
    Sequential,  // a pipe, a FIFO, a terminal: read once from start to end
    Directory,   // not something to read at all
};

// Opens `path` (UTF-8) for binary reading; nullptr with errno set on failure.
std::FILE* openForReading(const char* path);
// Seeks to `position` from the start; false when the platform cannot.
bool seekTo(std::FILE* stream, std::uint64_t position);
StreamKind streamKind(std::FILE* stream);
// The length of a seekable file; false when it cannot be told.
bool streamSize(std::FILE* stream, std::uint64_t* size);
FileIdentity identityOf(std::FILE* stream);
// A new read-write binary file that disappears once it is closed.
std::FILE* anonymousTempFile();
