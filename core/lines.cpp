/*
 * Builds the error lines that several front ends share and the name stem that outputs are named
 * after. Each formatter returns snprintf's full length, so a caller can pass size 0 to learn the
 * length, then allocate.
 */
#include "core/lines.h"

#include <cstdio>
#include <cstring>

int formatOpenFailure(char* line, std::size_t size, OpenError error, const char* reason,
                      const char* path) {
    switch (error) {
        case OpenError::StreamTooLong:
            return std::snprintf(
                line, size, "%s: the input goes on past %llu MiB; no set is that large\n", path,
                static_cast<unsigned long long>(ImageFile::kMaxStreamBytes >> 20));
        case OpenError::OutOfMemory:
            return std::snprintf(line, size, "%s: not enough memory to read the set\n", path);
        case OpenError::CannotCopy:
            return std::snprintf(line, size, "%s: cannot copy the input to a temporary file: %s\n",
                                 path, reason);
        case OpenError::None:
        case OpenError::CannotOpen:
            break;
    }
    // None and CannotOpen both give the fixed Shift-JIS line, which names no path; "%s" keeps that
    // constant from being read as a format.
    return std::snprintf(line, size, "%s", kCannotOpenShiftJis);
}

int formatSetTooLarge(char* line, std::size_t size, const char* path) {
    return std::snprintf(line, size, "%s: the set is over %llu MiB; no set is that large\n", path,
                         static_cast<unsigned long long>(kMaxSetBytes >> 20));
}

std::size_t nameStemLength(const char* name) {
    const char* dot = std::strrchr(name, '.');
    // A dot at the start counts as part of the stem, so ".d88" gives 4, and "a.b.c" gives 3.
    return dot == nullptr || dot == name ? std::strlen(name) : static_cast<std::size_t>(dot - name);
}
