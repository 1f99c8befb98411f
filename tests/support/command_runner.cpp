#include "tests/support/command_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "tests/support/d88_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fs = std::filesystem;

namespace d88test {

namespace {

// Where a run in `dir` prints to: files next to the directory, so that they
// never show up in it, numbered so that runs at the same time stay apart.
std::pair<std::string, std::string> capturePaths(const std::string& dir) {
    static std::atomic<int> runs{0};
    const std::string capture = dir + "." + std::to_string(runs++);
    return {capture + ".stdout", capture + ".stderr"};
}

// Reads what a run printed and removes the capture files.
void collectOutput(const std::string& outPath, const std::string& errPath, CommandResult* result) {
    std::error_code ignored;
    if (fs::exists(fs::u8path(outPath))) {
        const Bytes out = readFile(outPath);
        result->out.assign(out.begin(), out.end());
    }
    if (fs::exists(fs::u8path(errPath))) {
        const Bytes err = readFile(errPath);
        result->err.assign(err.begin(), err.end());
    }
    fs::remove(fs::u8path(outPath), ignored);
    fs::remove(fs::u8path(errPath), ignored);
}

}  // namespace

long processNumber();  // this process's id, for unique names

ScratchDir::ScratchDir() {
    // A name of this process and a count, made exclusively.
    static std::atomic<unsigned> made{0};
    const std::string base = fs::temp_directory_path().u8string() + "/d88extract-test-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = base + std::to_string(processNumber()) + "-" +
                                      std::to_string(made++) + "-" + std::to_string(std::rand());
        std::error_code error;
        if (fs::create_directory(fs::u8path(candidate), error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(fs::u8path(path_), ignored);
}

std::vector<std::string> ScratchDir::list(const std::string& subdir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(path_ + "/" + subdir))) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

CurrentDirectory::CurrentDirectory(const std::string& dir)
    : before_(fs::current_path().u8string()) {
    fs::current_path(fs::u8path(dir));
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(fs::u8path(before_), ignored);
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return wide;
}

// One argument quoted as the C run-time's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += ch;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE openForChild(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string fromCrLf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

// The programs lie beside the tests' own directory: build/commands/X.exe for
// build/tests/d88extract_tests.exe.
static std::string toolBinary(const char* name, const char* directory = "commands") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (fs::path(self).parent_path().parent_path() / directory / name).u8string();
}

const char* d88extractBinary() {
    static const std::string path = toolBinary("d88extract.exe");
    return path.c_str();
}

const char* d88insertBinary() {
    static const std::string path = toolBinary("d88insert.exe");
    return path.c_str();
}

const char* d88mapBinary() {
    static const std::string path = toolBinary("d88map.exe");
    return path.c_str();
}

const char* makeDemoSetBinary() {
    static const std::string path = toolBinary("make_demo_set.exe", "demo");
    return path.c_str();
}

bool canUsePosixOptions() {
    return false;
}

bool makeFifo(const std::string&) {
    return false;
}

bool makeSocket(const std::string&) {
    return false;
}

bool makeNullDevice(const std::string&) {
    return false;
}

bool runningAsRoot() {
    return false;
}

std::string otherUserUnavailable() {
    return "";
}

bool readWhileReplaced(const std::string& path, std::vector<unsigned char>* bytes) {
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    unsigned char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return true;
}

std::vector<int> endingSignals() {
    return {};
}

std::string signalName(int signal) {
    return "signal " + std::to_string(signal);
}

unsigned fileCreationMask() {
    return 0;
}

long processNumber() {
    return static_cast<long>(GetCurrentProcessId());
}

namespace {

// The system's words for a Windows error, with its number.
std::string systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (length > 0 && text != nullptr) {
        words = fs::path(std::wstring(text, length)).u8string();
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                                  words.back() == ' ' || words.back() == '.')) {
            words.pop_back();
        }
    }
    if (text != nullptr) LocalFree(text);
    if (words.empty()) words = "unknown error";
    return words + " (error " + std::to_string(error) + ")";
}

BOOL WINAPI ignoreConsoleEvent(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// Console events reach only processes of one console: the tests get one of
// their own when they have none (as under Wine without a terminal), and
// ignore the Ctrl-C they send to it. Handlers are not inherited, so the
// programs started from here take it as usual.
void ensureConsole() {
    static bool done = false;
    if (done) return;
    done = true;
    SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
    DWORD processes[1];
    if (GetConsoleProcessList(processes, 1) != 0) return;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    AllocConsole();
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
}

// A name ending in ".tmp" in `dir`, or "" when there is none.
std::string temporaryIn(const std::string& dir) {
    std::error_code error;
    for (fs::directory_iterator it(fs::u8path(dir), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return name;
    }
    return "";
}

// Watches for a temporary file of the program in `dir` and sends the
// console event while its main thread is suspended with that file in place.
// Between looks it sleeps until a name changes in `dir` or the program
// ends, 10 ms at most; the notice is armed again before each look, so no
// name made between two looks is missed.
void interruptWhileTemporary(const PROCESS_INFORMATION& process, const RunOptions& options,
                             CommandResult* result) {
    const std::string& dir = options.interruptWhenTemporaryIn;
    const HANDLE change =
        FindFirstChangeNotificationW(widen(dir).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    const HANDLE awaited[] = {process.hProcess, change};
    const DWORD count = change != INVALID_HANDLE_VALUE ? 2 : 1;
    for (bool first = true; WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
         first = false) {
        if (!first) {
            WaitForMultipleObjects(count, awaited, FALSE, 10);
            if (count == 2) FindNextChangeNotification(change);
        }
        const std::string name = temporaryIn(dir);
        if (name.empty()) continue;
        SuspendThread(process.hThread);
        std::error_code error;
        if (!fs::exists(fs::u8path(dir + "/" + name), error)) {
            ResumeThread(process.hThread);
            continue;
        }
        const bool sent = options.consoleEvent == ConsoleEvent::CtrlC
                              ? GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)
                              : GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
        if (sent) {
            result->interruptedWhileTemporary = true;
            // Time for the system to start the program's handler, which runs
            // on a thread of its own, before the writing thread goes on.
            Sleep(200);
        } else {
            result->interruptFailure = systemMessage(GetLastError());
        }
        ResumeThread(process.hThread);
        break;
    }
    if (count == 2) FindCloseChangeNotification(change);
}

}  // namespace

CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options) {
    const auto [outPath, errPath] = capturePaths(dir);
    std::wstring commandLine = quoted(widen(program));
    for (const std::string& arg : args) commandLine += L" " + quoted(widen(arg));
    if (options.consoleEvent != ConsoleEvent::None) ensureConsole();

    const HANDLE in = openForChild("NUL", false);
    const HANDLE out = openForChild(outPath, true);
    const HANDLE err = options.mergeOutput ? out : openForChild(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const DWORD flags = options.newProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0;
    // Wine now and then fails to start a program under load with
    // ERROR_INTERNAL_ERROR; that one error is tried again, a few times.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 flags, nullptr, widen(dir).c_str(), &startup, &process);
        startError = GetLastError();
        if (!started && startError != ERROR_INTERNAL_ERROR) break;
    }
    CloseHandle(in);
    CloseHandle(out);
    if (err != out) CloseHandle(err);
    if (!started) {
        CommandResult ignored;
        collectOutput(outPath, errPath, &ignored);
        throw std::runtime_error("cannot start " + program + ": " + systemMessage(startError));
    }
    CommandResult result;
    if (!options.interruptWhenTemporaryIn.empty()) {
        interruptWhileTemporary(process, options, &result);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    result.status = static_cast<int>(code);
    collectOutput(outPath, errPath, &result);
    result.out = fromCrLf(result.out);
    result.err = fromCrLf(result.err);
    return result;
}

#else

const char* d88extractBinary() {
    return D88EXTRACT_BINARY;
}

const char* d88insertBinary() {
    return D88INSERT_BINARY;
}

const char* d88mapBinary() {
    return D88MAP_BINARY;
}

const char* makeDemoSetBinary() {
    return MAKE_DEMO_SET_BINARY;
}

bool canUsePosixOptions() {
    return true;
}

bool makeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0666) == 0;
}

bool makeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);  // the name stays, a socket nobody listens on
    return made;
}

bool makeNullDevice(const std::string& path) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool runningAsRoot() {
    return geteuid() == 0;
}

bool readWhileReplaced(const std::string& path, std::vector<unsigned char>* bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    unsigned char chunk[65536];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    close(fd);
    return true;
}

std::vector<int> endingSignals() {
    return {SIGINT, SIGTERM, SIGHUP};
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

unsigned fileCreationMask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

long processNumber() {
    return static_cast<long>(getpid());
}

namespace {

// A name ending in ".tmp" in `dir`, or "" when there is none (or no `dir`).
std::string temporaryIn(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return "";
    std::string found;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found = name;
            break;
        }
    }
    closedir(listing);
    return found;
}

// Wakes a watcher when a name is made or renamed into one directory
// (inotify), so that it sleeps between looks instead of keeping a core busy.
class NewNameWatch {
  public:
    explicit NewNameWatch(const std::string& dir) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NewNameWatch() {
        if (fd_ >= 0) close(fd_);
    }
    NewNameWatch(const NewNameWatch&) = delete;
    NewNameWatch& operator=(const NewNameWatch&) = delete;

    // Sleeps until a new name shows, 10 ms at most (10 ms without a watch),
    // and forgets the names seen.
    void await() {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, fd_ >= 0 ? 1 : 0, 10) <= 0) return;
        alignas(inotify_event) char events[4096];
        while (read(fd_, events, sizeof events) > 0) {
        }
    }

  private:
    int fd_;
};

// Watches for a temporary file of `pid` in `dir` and sends `signal` while
// the program is stopped with that file in place. Returns whether it did;
// when the program ends first, its wait status is in `*ended`. Each look
// comes after the watch was set, so a name made between two looks wakes
// the second one.
bool interruptWhileTemporary(pid_t pid, const std::string& dir, int signal, int* ended,
                             bool* hasEnded) {
    NewNameWatch watch(dir);
    for (;; watch.await()) {
        if (waitpid(pid, ended, WNOHANG) == pid) {
            *hasEnded = true;
            return false;
        }
        const std::string name = temporaryIn(dir);
        if (name.empty()) continue;
        kill(pid, SIGSTOP);
        int status = 0;
        waitpid(pid, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) {
            *ended = status;
            *hasEnded = true;
            return false;
        }
        struct stat info;
        const bool present = lstat((dir + "/" + name).c_str(), &info) == 0;
        if (present) kill(pid, signal);  // taken as soon as it goes on
        kill(pid, SIGCONT);
        if (present) return true;
    }
}

// User "nobody", whom a run as root with RunOptions::unprivileged becomes:
// looked up before fork, as the child may call nothing that takes a lock.
struct OtherUser {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

OtherUser otherUser() {
    static const OtherUser user = [] {
        OtherUser found;
        if (const passwd* nobody = getpwnam("nobody")) {
            found.uid = nobody->pw_uid;
            found.gid = nobody->pw_gid;
        }
        return found;
    }();
    return user;
}

// In the child: becomes `user`, with no supplementary groups.
bool becomeUser(const OtherUser& user) {
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

// Copies of the programs that user "nobody" can start. The build's own
// files may lie in a folder only root can enter (a clone in root's home or
// under `mktemp -d`), so a program run as that user is first copied into a
// folder of the temporary directory, mode 0755, removed when the tests end.
class ProgramCopies {
  public:
    ~ProgramCopies() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(fs::u8path(folder_), ignored);
    }

    // The folder, made on first use; "" when it cannot be made.
    const std::string& folder() {
        if (folder_.empty()) {
            std::string name = fs::temp_directory_path().u8string() + "/d88extract-programs-XXXXXX";
            if (mkdtemp(name.data()) != nullptr && chmod(name.c_str(), 0755) == 0) folder_ = name;
        }
        return folder_;
    }

    // The copy of `program`, made on first use.
    std::string copyOf(const std::string& program) {
        const auto known = copies_.find(program);
        if (known != copies_.end()) return known->second;
        if (folder().empty()) throw std::runtime_error("cannot make a folder for program copies");
        const fs::path copy = fs::u8path(folder_) / fs::u8path(program).filename();
        fs::copy_file(fs::u8path(program), copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copies_[program] = copy.u8string();
    }

  private:
    std::string folder_;
    std::map<std::string, std::string> copies_;
};

ProgramCopies& programCopies() {
    static ProgramCopies copies;
    return copies;
}

}  // namespace

std::string otherUserUnavailable() {
    if (!runningAsRoot()) return "";
    const std::string folder = programCopies().folder();
    if (folder.empty()) {
        return "no folder for program copies can be made in " +
               fs::temp_directory_path().u8string();
    }
    for (fs::path at = fs::u8path(folder);; at = at.parent_path()) {
        struct stat info;
        if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return at.u8string() +
                   " is closed to other users, so user nobody cannot start the programs "
                   "copied under it (TMPDIR can name a temporary directory open to all)";
        }
        if (at == at.root_path()) return "";
    }
}

CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options) {
    const auto [outPath, errPath] = capturePaths(dir);
    // As another user, the program is started from a copy that user can
    // reach; it is still called by its own name.
    const bool asOtherUser = options.unprivileged && runningAsRoot();
    const std::string started = asOtherUser ? programCopies().copyOf(program) : program;
    const OtherUser user = otherUser();
    std::vector<std::string> copies = {program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Pipes are made close-on-exec, so that a run started at the same time
    // from another thread inherits none of their ends; dup2 clears the flag
    // on the program's own standard streams.
    int pipeEnds[2] = {-1, -1};
    if (options.stdoutToClosedPipe) {
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // The read end goes before the program starts: were it still open
        // when the program wrote, the pipe would take the first 64 KiB.
        close(pipeEnds[0]);
    }
    int inputEnds[2] = {-1, -1};
    if (options.feedStdin && pipe2(inputEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Carries the errno of a failed exec back; closed by a successful one.
    int execEnds[2] = {-1, -1};
    if (pipe2(execEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(execEnds[0]);
        int out;
        if (options.stdoutToClosedPipe) {
            out = pipeEnds[1];
        } else if (!options.stdoutPath.empty()) {
            out = open(options.stdoutPath.c_str(), O_WRONLY);
        } else {
            out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const int err =
            options.mergeOutput ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, options.fileSizeSignalDefault ? SIG_DFL : SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (asOtherUser && !becomeUser(user)) _exit(126);
        for (int interrupting : {SIGINT, SIGTERM, SIGHUP}) signal(interrupting, SIG_DFL);
        for (int ignored : options.ignoredSignals) signal(ignored, SIG_IGN);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.feedStdin) {
            close(inputEnds[1]);
            dup2(inputEnds[0], STDIN_FILENO);
        }
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(started.c_str(), argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t told = write(execEnds[1], &error, sizeof error);
        _exit(127);
    }
    close(execEnds[1]);
    if (options.stdoutToClosedPipe) close(pipeEnds[1]);
    if (options.feedStdin) {
        // A child that stops reading must not kill the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        close(inputEnds[0]);
        const char* data = options.stdinData.data();
        std::size_t left = options.stdinData.size();
        while (left > 0) {
            const ssize_t written = write(inputEnds[1], data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        close(inputEnds[1]);
    }
    CommandResult result;
    int wstatus = 0;
    bool ended = false;
    if (!options.interruptWhenTemporaryIn.empty()) {
        result.interruptedWhileTemporary = interruptWhileTemporary(
            pid, options.interruptWhenTemporaryIn, options.interruptSignal, &wstatus, &ended);
    }
    if (!ended) waitpid(pid, &wstatus, 0);
    int execError = 0;
    const bool execFailed = read(execEnds[0], &execError, sizeof execError) == sizeof execError;
    close(execEnds[0]);

    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    collectOutput(outPath, errPath, &result);
    if (execFailed) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(execError));
    }
    return result;
}

#endif

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput) {
    RunOptions options;
    options.mergeOutput = mergeOutput;
    return runProgram(d88extractBinary(), dir, args, options);
}

CommandResult runD88insert(const std::string& dir, const std::vector<std::string>& args,
                           const RunOptions& options) {
    return runProgram(d88insertBinary(), dir, args, options);
}

CommandResult runD88map(const std::string& dir, const std::vector<std::string>& args,
                        const RunOptions& options) {
    return runProgram(d88mapBinary(), dir, args, options);
}

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            const RunOptions& options) {
    return runProgram(d88extractBinary(), dir, args, options);
}

RunOptions outputToAFullDisk() {
    RunOptions options;
    options.stdoutPath = "/dev/full";
    return options;
}

RunOptions outputToAClosedPipe() {
    RunOptions options;
    options.stdoutToClosedPipe = true;
    return options;
}

}  // namespace d88test
