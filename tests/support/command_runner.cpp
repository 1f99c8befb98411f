#include "tests/support/command_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput) {
    // Output goes next to the scratch directory so that it never shows up in it.
    const std::string outPath = dir + ".stdout";
    const std::string errPath = dir + ".stderr";
    std::vector<char*> argv;
    std::string program = d88extractBinary();
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            mergeOutput ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    CommandResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const Bytes out = readFile(outPath);
    const Bytes err = mergeOutput ? Bytes() : readFile(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    fs::remove(outPath);
    if (!mergeOutput) fs::remove(errPath);
    return result;
}

}  // namespace d88test
