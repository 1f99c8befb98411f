#include "tests/support/command_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "tests/support/d88_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The programs lie beside the tests' own directory: build/tool/X.exe for
// build/tests/d88extract_tests.exe.
static std::string toolBinary(const char* name, const char* directory = "tool") {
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

unsigned fileCreationMask() {
    return 0;
}

long processNumber() {
    return static_cast<long>(GetCurrentProcessId());
}

CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options) {
    const auto [outPath, errPath] = capturePaths(dir);
    std::wstring commandLine = quoted(widen(program));
    for (const std::string& arg : args) commandLine += L" " + quoted(widen(arg));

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
    const bool started =
        CreateProcessW(widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, widen(dir).c_str(), &startup, &process);
    CloseHandle(in);
    CloseHandle(out);
    if (err != out) CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + program);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    CommandResult result;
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

unsigned fileCreationMask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

long processNumber() {
    return static_cast<long>(getpid());
}

CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options) {
    const auto [outPath, errPath] = capturePaths(dir);
    std::vector<std::string> copies = {program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (options.stdoutToClosedPipe && pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    int inputEnds[2] = {-1, -1};
    if (options.feedStdin && pipe(inputEnds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out;
        if (options.stdoutToClosedPipe) {
            close(pipeEnds[0]);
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
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        signal(SIGPIPE, SIG_DFL);
        if (options.feedStdin) {
            close(inputEnds[1]);
            dup2(inputEnds[0], STDIN_FILENO);
        }
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (options.stdoutToClosedPipe) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    }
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
    if (options.interruptAfterMicros >= 0) {
        usleep(static_cast<useconds_t>(options.interruptAfterMicros));
        kill(pid, SIGINT);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    CommandResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    collectOutput(outPath, errPath, &result);
    return result;
}

#endif

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput) {
    RunOptions options;
    options.mergeOutput = mergeOutput;
    return runProgram(d88extractBinary(), dir, args, options);
}

CommandResult runD88insert(const std::string& dir, const std::vector<std::string>& args) {
    return runProgram(d88insertBinary(), dir, args);
}

CommandResult runD88map(const std::string& dir, const std::vector<std::string>& args,
                        const RunOptions& options) {
    return runProgram(d88mapBinary(), dir, args, options);
}

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            const RunOptions& options) {
    return runProgram(d88extractBinary(), dir, args, options);
}

}  // namespace d88test
