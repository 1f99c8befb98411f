// Puts a file in place whole or not at all: the bytes go to a new temporary
// file beside the target, which is renamed onto the target's name once it is
// written and closed. Whatever stood at that name (an earlier file, a
// symbolic link, a FIFO, a device node) is replaced without being opened,
// and stays exactly as it was when anything fails. Every file the commands
// write goes through this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/extract.h"
#include "platform/platform.h"

// Replaces what stands at `path` by a file holding `size` bytes of `data`,
// unless that is `protect` (the image being read). Returns Written;
// IsImage for `protect`, when nothing is done; CannotCreate when a
// directory stands at the name or no temporary file could be made;
// WriteFailed when writing, closing or renaming failed, the temporary file
// then gone. The reason is errorText() of the errno that failed. No fsync: as with cp and
// tar, flushing is left to the system. An interrupt (installSignalHandlers())
// during the call removes the temporary file and ends the process before
// anything is renamed.
FileResult replaceFile(const char* path, const std::uint8_t* data, std::size_t size,
                       const FileIdentity& protect);
