// The lines that more than one front end prints, each made in one place:
// d88extract and d88map answer a set that cannot be opened alike, and the
// page says what the commands say. Each format function writes as snprintf
// does into `line` of `size` bytes (nothing when `size` is 0) and returns
// the line's full length, so that a front end with room of its own can ask
// for the length first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_file.h"

// Receives text in pieces: the map, and any line a front end collects.
class TextSink {
  public:
    virtual void write(const char* text, std::size_t length) = 0;

  protected:
    ~TextSink() = default;
};

// "ファイルをオープンできません.", the line for a set that cannot be opened,
// as d88extract has always printed it: in Shift-JIS, for the console. The
// page shows the same words in UTF-8.
constexpr const char kCannotOpenShiftJis[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";
constexpr const char kCannotOpenUtf8[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE3\x82\xAA\xE3\x83\xBC"
    "\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93."
    "\n";

// The line of d88extract and d88map for the set at `path` that the reader
// could not open with `error`; `reason` words the error number behind it.
// The Japanese line comes in Shift-JIS.
int formatOpenFailure(char* line, std::size_t size, OpenError error, const char* reason,
                      const char* path);

// Where d88extract writes the entry files and d88insert reads them (the
// commands' -d names the current directory instead); the page's lines name
// it as the commands do.
constexpr const char kFilesDirectory[] = "FILES";

// No set is this large: d88insert and the page refuse a larger one rather
// than hold it in memory.
constexpr std::uint64_t kMaxSetBytes = 64u * 1024 * 1024;
// "game.d88: the set is over 64 MiB; no set is that large"
int formatSetTooLarge(char* line, std::size_t size, const char* path);

// The length of the file name `name` less its extension: up to its last
// '.', unless that dot begins the name ("game.d88" gives 4; ".d88" and
// "game" their whole length). What is written for a set is named after it
// so: "game-new.d88", "game-FILES.zip", "game.svg".
std::size_t nameStemLength(const char* name);
