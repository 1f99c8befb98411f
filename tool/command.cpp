#include "tool/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "image/d88_image.h"
#include "platform/platform.h"
#include "tool/extract.h"

namespace {

constexpr const char* kFilesDirectory = "FILES";
constexpr const char* kNoDirectorySwitch = "-d";

// "ファイルをオープンできません." in Shift-JIS, as the command has always said it.
constexpr const char kOpenFailureMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out, "Usage: %s [d88file] [-d]\n", program != nullptr ? program : "d88extract");
    std::fputs("       -d : not make FILES directory\n", out);
}

// Reports the first failure to write the listing, with the errno of the
// write that failed: checked right after each write to standard output, so
// that no later call has changed errno yet.
class ListingCheck {
  public:
    ListingCheck() { std::clearerr(stdout); }
    void check() {
        if (error_ == 0 && std::ferror(stdout)) note();
    }
    // Flushes what is left; true when the whole listing was written.
    bool finish() {
        if (std::fflush(stdout) != 0 && error_ == 0) note();
        check();
        if (error_ == 0) return true;
        if (cut_) {
            std::fputs("d88extract: the listing was cut: nothing reads it any more\n", stderr);
        } else {
            std::fprintf(stderr, "d88extract: cannot write the listing: %s\n", errorText(error_));
        }
        return false;
    }

  private:
    void note() {
        error_ = errno != 0 ? errno : EIO;
        cut_ = readerIsGone(error_);
    }
    int error_ = 0;
    bool cut_ = false;
};

// The command's side of an extraction: the listing on standard output,
// problems on standard error (each after the listing line of its entry),
// entry files in the current directory.
class CommandSink : public ExtractSink {
  public:
    explicit CommandSink(const FileIdentity& image) : files_(image) {}
    void startListing() { listing_.emplace(); }
    bool finishListing() { return listing_->finish(); }

    void listing(const char* text) override {
        std::fputs(text, stdout);
        if (listing_) listing_->check();
    }
    void problem(const char* line) override {
        std::fflush(stdout);  // the line belongs under its entry's listing line
        if (listing_) listing_->check();
        std::fputs(line, stderr);
        // MinGW's fputs leaves standard error buffered until exit when it is
        // not a console, which would move every problem after the listing.
        std::fflush(stderr);
    }
    WriteResult put(const char* name, const std::uint8_t* data, std::size_t size) override {
        return files_.put(name, data, size);
    }

  private:
    FileReplacingWriter files_;
    std::optional<ListingCheck> listing_;
};

}  // namespace

void reportOpenFailure(const D88Image& image, const char* path) {
    switch (image.openError()) {
        case OpenError::StreamTooLong:
            std::fprintf(stderr, "%s: the input goes on past %llu MiB; no set is that large\n",
                         path, static_cast<unsigned long long>(ImageFile::kMaxStreamBytes >> 20));
            break;
        case OpenError::OutOfMemory:
            std::fprintf(stderr, "%s: not enough memory to read the set\n", path);
            break;
        case OpenError::CannotCopy:
            std::fprintf(stderr, "%s: cannot copy the input to a temporary file: %s\n", path,
                         errorText(image.openErrorNumber()));
            break;
        default:
            std::fputs(kOpenFailureMessage, stderr);
            break;
    }
}

int runCommand(int argc, char** argv, D88Image& image) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, argv[0]);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitOutputLost;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("d88extract " D88_VERSION);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitOutputLost;
    }
    if (argc < 2 || argc > 3) {
        printUsage(stderr, argc > 0 ? argv[0] : nullptr);
        return kExitFailure;
    }
    const char* path = argv[1];
    const bool useFilesDirectory = !(argc == 3 && std::strcmp(argv[2], kNoDirectorySwitch) == 0);

    if (!image.open(path)) {
        reportOpenFailure(image, path);
        return kExitFailure;
    }
    CommandSink sink(image.fileIdentity());
    const std::uint8_t* table = readSetTable(image, path, sink);

    bool enteredFiles = false;
    if (useFilesDirectory) {
        const int error = makeAndEnterDirectory(kFilesDirectory);
        enteredFiles = error == 0;
        if (!enteredFiles) {
            std::fprintf(stderr,
                         "%s: cannot create or enter this directory (%s); "
                         "writing the files to the current directory\n",
                         kFilesDirectory, errorText(error));
        }
    }

    sink.startListing();
    bool outputLost = !extractEntries(image, table, sink);
    if (!sink.finishListing()) outputLost = true;

    // Back where the command started, for callers that run it within a
    // larger program.
    if (enteredFiles) leaveDirectory();
    return outputLost ? kExitOutputLost : kExitSuccess;
}
