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
    // With RunOptions::interruptWhenTemporaryIn: whether the interrupt was
    // sent while the program was held with a temporary file in place.
    bool interruptedWhileTemporary = false;
    // Why the interrupt could not be sent, when it could not (Wine has no
    // Ctrl-Break, for one); empty otherwise.
    std::string interruptFailure;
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

// Makes `dir` the tests' current directory until destroyed, for code run
// in process that works in the current directory.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& dir);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string before_;
};

// Windows console events a run can be sent.
enum class ConsoleEvent {
    None,
    CtrlC,      // to every process of the console; the tests themselves ignore it
    CtrlBreak,  // to the program's own process group (needs newProcessGroup)
};

// How to run a command; the defaults capture both output streams apart.
// SIGINT, SIGTERM and SIGHUP start at their default action unless listed
// in ignoredSignals.
struct RunOptions {
    bool mergeOutput = false;            // standard error into `out`, in the order written
    std::string stdoutPath;              // send standard output here instead ("/dev/full")
    bool stdoutToClosedPipe = false;     // a pipe nobody reads, as after `| head -2`
    long long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored...
    bool fileSizeSignalDefault = false;  // ...or at its default action, which kills
    std::vector<int> ignoredSignals;     // ignored from the start, as under nohup
    // When the tests run as root, the program runs as user "nobody", so that
    // permission bits apply to it as to any user; it is started from a copy
    // that user can reach (see otherUserUnavailable()).
    bool unprivileged = false;
    bool feedStdin = false;  // standard input is a pipe that carries stdinData
    std::string stdinData;

    // An interrupt while the program has a temporary file: once a name
    // ending in ".tmp" shows in directory `interruptWhenTemporaryIn`, the
    // program is held still (stopped; on Windows its main thread suspended)
    // and, if that file is still there, sent the interrupt before it goes
    // on, so that it takes the interrupt with the file in place. Else it
    // goes on and the watch with it.
    std::string interruptWhenTemporaryIn;
    int interruptSignal = 0;                         // POSIX: the signal sent
    ConsoleEvent consoleEvent = ConsoleEvent::None;  // Windows: the event sent
    bool newProcessGroup = false;  // Windows: a group of its own, which ignores Ctrl-C
};

// Whether this platform has what the POSIX-only options and tests need:
// file-size limits, /dev/full, signals to send, symbolic links, FIFOs and
// permission bits. Windows has none of them; tests that need them skip.
bool canUsePosixOptions();
// The signals that interrupt a run, SIGINT, SIGTERM and SIGHUP (POSIX
// only; none elsewhere), and their names.
std::vector<int> endingSignals();
std::string signalName(int signal);
// Makes a FIFO at `path` (POSIX only).
bool makeFifo(const std::string& path);
// Makes a socket at `path` that nothing listens on (POSIX only).
bool makeSocket(const std::string& path);
// Makes a device node like /dev/null at `path` (POSIX, as root only).
bool makeNullDevice(const std::string& path);
// Whether the tests run as root, for whom permission bits do not apply.
bool runningAsRoot();
// Why a run with RunOptions::unprivileged cannot be made here, for a test
// to skip with; "" when it can. As root the programs are copied into the
// temporary directory for user "nobody", who must be able to enter it.
std::string otherUserUnavailable();
// Reads the file at `path` into `bytes`, as another program would while
// the commands replace it: on Windows opened shared for deletion, so that
// the reading stops no rename. False when it cannot be opened.
bool readWhileReplaced(const std::string& path, std::vector<unsigned char>* bytes);
// The file-creation mask of this process (POSIX only).
unsigned fileCreationMask();

// Runs `program` with `args` (program name excluded) in directory `dir`:
// fork and exec on POSIX systems, CreateProcessW on Windows, where the
// output's CR LF line ends are read back as LF. A program that cannot be
// started throws std::runtime_error naming it and the system's reason.
CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options = {});

// Runs d88extract with `args` in `dir`; with `mergeOutput`, standard error
// goes into `out` too, in the order written.
CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput = false);
CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            const RunOptions& options);

// Runs d88insert with `args` in `dir`.
// Standard output that fails: to a full disk (/dev/full), or into a pipe
// nobody reads. POSIX only.
RunOptions outputToAFullDisk();
RunOptions outputToAClosedPipe();

CommandResult runD88insert(const std::string& dir, const std::vector<std::string>& args,
                           const RunOptions& options = {});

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
