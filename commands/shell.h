// What the three commands share as programs: their arguments' common part
// (usage, --help, --version), exit statuses, the FILES directory and -d,
// standard output that may fail, and the line for a set that cannot be
// opened. Each command is a thin shell over the core built on this.
#pragma once

#include <cstddef>

#include "core/lines.h"

class D88Image;

// Exit statuses, the same for every command.
constexpr int kExitSuccess = 0;     // all output was written
constexpr int kExitUsage = 1;       // wrong arguments, or the set could not be opened
constexpr int kExitOutputLost = 2;  // some output was lost, or the files were refused

// Where d88extract writes the entry files and d88insert reads them, unless
// the switch -d names the current directory instead.
constexpr const char kFilesDirectory[] = "FILES";
constexpr const char kNoDirectorySwitch[] = "-d";
bool isNoDirectorySwitch(const char* argument);

// A command as its usage text names it.
struct Program {
    const char* name;       // "d88extract"
    const char* arguments;  // after the program's name: "[d88file] [-d]"
    const char* note;       // the usage text's second line, with its newline
};

// Answers `--help` and `--version` (the only argument), and wrong arguments
// (`argumentsFit` false) with the usage text on standard error. Returns the
// exit status when the run ends here, or -1 when the command goes on.
int answerShellArguments(const Program& program, int argc, char** argv, bool argumentsFit);

// Prints the line for the set at `path` that `image` could not open, as
// d88extract and d88map say it.
void reportOpenFailure(const D88Image& image, const char* path);

// Standard output that may fail: a full disk, a closed pipe. The first
// failure is noted with its errno right after the write that failed, and
// nothing more is written.
class StandardOutput : public TextSink {
  public:
    StandardOutput();
    void write(const char* text, std::size_t length) override;
    void write(const char* text);
    // Writes what is buffered, so that a line on standard error that
    // follows it comes after it.
    void flush();
    // Flushes what is left; true when everything was written. Otherwise
    // says so in one line on standard error: "PROGRAM: the WHAT was cut:
    // nothing reads it any more" for a closed pipe when `cut` is given,
    // else "PROGRAM: cannot write the WHAT: <reason>".
    bool finish(const char* program, const char* what, bool cut);

  private:
    void note();
    int error_ = 0;
};
