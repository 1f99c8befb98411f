// Runs the built command binaries in a scratch directory and captures what
// they print and their exit status.
#pragma once

#include <string>
#include <vector>

namespace d88test {

struct CommandResult {
    int status = -1;  // exit status, or -1 if the process did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// A fresh empty directory, removed with everything in it on destruction.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries of `subdir` (relative to the scratch dir), sorted.
    std::vector<std::string> list(const std::string& subdir = ".") const;

  private:
    std::string path_;
};

// How to run a command; the defaults capture both output streams apart.
struct RunOptions {
    bool mergeOutput = false;         // standard error into `out`, in the order written
    std::string stdoutPath;           // send standard output here instead ("/dev/full")
    bool stdoutToClosedPipe = false;  // a pipe nobody reads, as after `| head -2`
    long long fileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    int interruptAfterMicros = -1;    // send SIGINT this long after the start
    bool feedStdin = false;           // standard input is a pipe that carries stdinData
    std::string stdinData;
};

// Whether this platform has what the POSIX-only options and tests need:
// file-size limits, /dev/full, signals to send, symbolic links, FIFOs and
// permission bits. Windows has none of them; tests that need them skip.
bool canUsePosixOptions();
// Makes a FIFO at `path` (POSIX only).
bool makeFifo(const std::string& path);
// The file-creation mask of this process (POSIX only).
unsigned fileCreationMask();

// Runs `program` with `args` (program name excluded) in directory `dir`:
// fork and exec on POSIX systems, CreateProcessW on Windows, where the
// output's CR LF line ends are read back as LF.
CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options = {});

// Runs d88extract with `args` in `dir`; with `mergeOutput`, standard error
// goes into `out` too, in the order written.
CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput = false);
CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            const RunOptions& options);

// Runs d88insert with `args` in `dir`.
CommandResult runD88insert(const std::string& dir, const std::vector<std::string>& args);

// Runs d88map with `args` in `dir`.
CommandResult runD88map(const std::string& dir, const std::vector<std::string>& args,
                        const RunOptions& options = {});

// The program paths the tests run.
const char* d88extractBinary();
const char* d88insertBinary();
const char* d88mapBinary();
// The program that writes the demo set: make_demo_set out.d88
const char* makeDemoSetBinary();

}  // namespace d88test
