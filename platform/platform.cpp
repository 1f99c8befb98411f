// What the platform layer does the same way on every system, on top of
// the calls of platform_posix.cpp or platform_windows.cpp.
#include "platform/platform.h"

#include <cerrno>

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const long written = writeSome(fd, data, size);
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
