// What the three commands share as programs: their arguments' common part
// (usage, --help, --version), exit statuses, -d (the current directory in
// place of FILES), standard output that may fail, and the line for a set
// that cannot be opened. Each command is a thin shell over the core built
// on this.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/lines.h"

class D88Image;

// Exit statuses, the same for every command.
constexpr int kExitSuccess = 0;     // all output was written
constexpr int kExitUsage = 1;       // wrong arguments, or the set could not be opened
constexpr int kExitOutputLost = 2;  // some output was lost, or the files were refused

// The switch that names the current directory in place of the FILES
// directory (kFilesDirectory, core/lines.h).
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

// Prints on standard error the line that `format` makes, however long the
// paths in it: `format(buffer, size)` writes as snprintf does and returns
// the line's full length, as the core's line functions do.
template <typename Format>
void printLine(Format&& format) {
    char room[512];
    const int length = format(room, sizeof room);
    if (length < 0) return;
    char* line = room;
    if (static_cast<std::size_t>(length) >= sizeof room) {
        line = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
        if (line == nullptr)
            line = room;  // as much of it as fits
        else
            format(line, static_cast<std::size_t>(length) + 1);
    }
    std::fputs(line, stderr);
    if (line != room) std::free(line);
}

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

// A program started by Explorer (startedInConsoleOfItsOwn()) runs in a
// window that closes when it ends, in a folder Explorer chose. So it
// explains itself when double-clicked, works beside a set dropped on it,
// and keeps its window open until Enter is pressed or its input ends.
struct ExplorerUse {
    // A few plain lines for a double-click: what the program does and how
    // to use it without a prompt.
    const char* about;
    // Runs the program on the dropped set at `setPath`, from the set's
    // folder, which is current; `setPath` names the set from there even
    // when it was given relative to the folder the program started in.
    // Writes into `where` (of `size` bytes) the line that says where the
    // result is, or leaves it empty when there is none. Returns the exit
    // status, as a run from a prompt would.
    int (*onSet)(char* program, char* setPath, char* where, std::size_t size);
};

// Each program's main(): installs the signal handlers, takes the arguments
// as UTF-8, and runs the program as Explorer's start asks (see above) or,
// started any other way, as `run` runs it from a prompt. Returns the exit
// status.
int runProgram(int argc, char** argv, const ExplorerUse& use, int (*run)(int, char**));

// The name of what is written beside the set at `setPath`, after it: the
// set's name less its extension, then `suffix` ("-new.d88"). Written as
// snprintf writes; returns the full length.
int nameAfterTheSet(char* out, std::size_t size, const char* setPath, const char* suffix);
// The line that says where the result is: "`what` FOLDER\NAME.", the folder
// being that of `setPath`.
int sayWhere(char* where, std::size_t size, const char* what, const char* setPath,
             const char* name);
// d88extract's last line for a set dropped at `setPath`, whose folder is
// current, once its run ended with `status`: where the entry files are (in
// FILES there, or beside the set when FILES could not be used and the files
// went into the current folder), or that the set could not be opened.
int sayWhatExtractionLeft(char* where, std::size_t size, const char* setPath, int status);
