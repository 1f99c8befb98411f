#include "tests/support/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/d88_builder.h"

namespace fs = std::filesystem;

namespace d88test {

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "d88extract-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::list(const std::string& subdir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_ + "/" + subdir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char* d88extractBinary() {
    return D88EXTRACT_BINARY;
}

bool canUsePosixOptions() {
    return true;
}

CommandResult runProgram(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunOptions& options) {
    // Output goes next to the scratch directory so that it never shows up in
    // it; the number keeps runs started at the same time apart.
    static std::atomic<int> runs{0};
    const std::string capture = dir + "." + std::to_string(runs++);
    const std::string outPath = capture + ".stdout";
    const std::string errPath = capture + ".stderr";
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
    std::error_code ignored;
    if (fs::exists(outPath)) {
        const Bytes out = readFile(outPath);
        result.out.assign(out.begin(), out.end());
    }
    if (fs::exists(errPath)) {
        const Bytes err = readFile(errPath);
        result.err.assign(err.begin(), err.end());
    }
    fs::remove(outPath, ignored);
    fs::remove(errPath, ignored);
    return result;
}

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput) {
    RunOptions options;
    options.mergeOutput = mergeOutput;
    return runProgram(d88extractBinary(), dir, args, options);
}

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            const RunOptions& options) {
    return runProgram(d88extractBinary(), dir, args, options);
}

}  // namespace d88test
