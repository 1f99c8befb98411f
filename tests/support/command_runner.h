// Runs the built d88extract binary in a scratch directory and captures what
// it prints and its exit status.
#pragma once

#include <string>
#include <vector>

namespace d88test {

struct CommandResult {
    int status = -1;  // exit status, or -1 if the process did not exit normally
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

// Runs d88extract with `args` (program name excluded) in directory `dir`.
// With `mergeOutput`, standard error goes into `out` too, in the order written.
CommandResult runD88extract(const std::string& dir, const std::vector<std::string>& args,
                            bool mergeOutput = false);

// The program path the tests run.
const char* d88extractBinary();

}  // namespace d88test
