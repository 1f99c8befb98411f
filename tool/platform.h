// Everything the commands need from the operating system that differs
// between POSIX systems and Windows. Paths are UTF-8 throughout; on Windows
// they are converted to UTF-16 here, so a set named in any language opens
// whatever the system's code page. Nothing else in tool/ depends on the
// platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_platform.h"

// The process arguments, as UTF-8. On POSIX systems that is `argv` itself;
// on Windows the UTF-16 command line converted into a fixed buffer.
char** utf8Arguments(int argc, char** argv);

// Creates directory `path` (0777 less the umask) unless something stands at
// that name, and makes it the current directory. Returns 0, or the errno of
// the call that failed: entering it, or creating it when nothing stood there.
int makeAndEnterDirectory(const char* path);
// Makes the parent directory current again.
void leaveDirectory();

enum class NodeKind { Missing, Directory, Regular, Other };
// What stands at `path`. Without `followLinks`, a symbolic link is itself
// the node; with it, the node is what the link leads to.
NodeKind nodeAt(const char* path, bool followLinks, FileIdentity* identity);

// Length of the directory part of `path`, separator included; 0 for a bare name.
std::size_t directoryPartLength(const char* path);
unsigned long processId();

// Creates `path` as a new file for writing, failing if anything stands at
// that name; permissions are 0666 less the umask. Returns a descriptor, or
// -1 with errno set.
int createNewFile(const char* path);
// Writes what it can of `size` bytes: the count written, or -1 with errno set.
long writeSome(int fd, const std::uint8_t* data, std::size_t size);
// Writes all `size` bytes; false with errno set when any write fails.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size);
bool closeFile(int fd);
void removeFile(const char* path);
// Renames `from` onto `to`, replacing what stands at `to` (not what a link
// there leads to) in one step.
bool renameOver(const char* from, const char* to);

// Whether a failed write to standard output, with errno `error`, means that
// nothing reads it any more (a closed pipe). Call right after the write.
bool readerIsGone(int error);

// SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows) remove the
// file named by setPendingFile(), then end the process as the signal would.
// SIGPIPE is ignored, so that a closed listing pipe shows up as a write error.
void installSignalHandlers();
// Names the temporary file to remove if a signal ends the run now; nullptr
// when there is none. `path` is copied.
void setPendingFile(const char* path);
