// Puts a file in place whole or not at all: the bytes go to a new temporary
// file beside the target, which is renamed onto the target's name once it is
// written and closed. Whatever stood at that name (an earlier file, a
// symbolic link, a FIFO, a device node) is replaced without being opened,
// and stays exactly as it was when anything fails. Both commands write
// their output through this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum class ReplaceOutcome {
    Replaced,
    Protected,     // the name leads to the file being read; nothing done
    CannotCreate,  // a directory stands at the name, or no temporary file could be made
    WriteFailed,   // writing, closing or renaming failed; the temporary file is gone
};

struct ReplaceResult {
    ReplaceOutcome outcome = ReplaceOutcome::Replaced;
    int error = 0;  // errno, for CannotCreate and WriteFailed
};

// Replaces what stands at `path` by a file holding `size` bytes of `data`,
// unless that is `protect` (the image being read). No fsync: as with cp and
// tar, flushing is left to the system. An interrupt (installSignalHandlers())
// during the call removes the temporary file and ends the process before
// anything is renamed.
ReplaceResult replaceFile(const char* path, const std::uint8_t* data, std::size_t size,
                          const FileIdentity& protect);
