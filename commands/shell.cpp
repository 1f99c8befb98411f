/*
 * Carries out the shell the commands share: it answers `--help`, `--version` and wrong arguments,
 * prints the open-failure line, and wraps standard output so its first write error is kept and
 * reported once by finish(). runProgram() is each main(): it installs the signal handlers and
 * converts the arguments, then tries the Explorer path before handing over to `run`. Started by
 * Explorer, the program either explains itself or moves into the folder of one dropped set and
 * calls onSet. It then prints the `where` line that the naming helpers build, and waits for Enter.
 */
#include "commands/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/d88_image.h"
#include "platform/platform.h"

bool isNoDirectorySwitch(const char* argument) {
    return std::strcmp(argument, kNoDirectorySwitch) == 0;
}

namespace {

void printUsage(std::FILE* out, const Program& program, const char* invokedAs) {
    std::fprintf(out, "Usage: %s %s\n", invokedAs != nullptr ? invokedAs : program.name,
                 program.arguments);
    std::fputs(program.note, out);
}

}  // namespace

int answerShellArguments(const Program& program, int argc, char** argv, bool argumentsFit) {
    // Only as the sole argument; with more arguments, the case is left to `argumentsFit`.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, program, argv[0]);
        // A failed flush (closed pipe, full disk) gives kExitOutputLost, so lost help text is not
        // reported as success.
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitOutputLost;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s " D88_VERSION "\n", program.name);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitOutputLost;
    }
    if (!argumentsFit) {
        // When argc is 0 there is no argv[0], and printUsage falls back to program.name.
        printUsage(stderr, program, argc > 0 ? argv[0] : nullptr);
        return kExitUsage;
    }
    // -1 tells the caller to go on with the command.
    return -1;
}

void reportOpenFailure(const D88Image& image, const char* path) {
    printLine([&](char* line, std::size_t size) {
        return formatOpenFailure(line, size, image.openError(), errorText(image.openErrorNumber()),
                                 path);
    });
}

StandardOutput::StandardOutput() {
    // Clears any earlier error indicator, so the ferror() check in write() sees only failures
    // after construction.
    std::clearerr(stdout);
}

void StandardOutput::write(const char* text, std::size_t length) {
    // After the first failure nothing more is written, so error_ keeps the errno of the write that
    // failed.
    if (error_ != 0) return;
    if (std::fwrite(text, 1, length, stdout) != length || std::ferror(stdout)) note();
}

void StandardOutput::write(const char* text) {
    write(text, std::strlen(text));
}

void StandardOutput::flush() {
    if (error_ == 0 && std::fflush(stdout) != 0) note();
}

bool StandardOutput::finish(const char* program, const char* what, bool cut) {
    flush();
    if (error_ == 0) return true;
    const bool gone = readerIsGone(error_);
    if (gone && cut) {
        std::fprintf(stderr, "%s: the %s was cut: nothing reads it any more\n", program, what);
    } else {
        // When the reader is gone but `cut` is false, the reason is told as EPIPE whatever errno
        // was noted.
        std::fprintf(stderr, "%s: cannot write the %s: %s\n", program, what,
                     errorText(gone ? EPIPE : error_));
    }
    return false;
}

void StandardOutput::note() {
    // fwrite and fflush may fail without setting errno; EIO keeps error_ non-zero, which write(),
    // flush() and finish() rely on.
    error_ = errno != 0 ? errno : EIO;
}

namespace {

void waitForEnter() {
    std::fputs("\nPress Enter to close this window.\n", stdout);
    std::fflush(stdout);
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
    }
}

// When the program was started by Explorer, does what the double-click or
// the drop asks, waits for Enter and returns true with the exit status in
// *status; otherwise returns false.
bool runAsStartedByExplorer(const ExplorerUse& use, int argc, char** argv, int* status) {
    if (!startedInConsoleOfItsOwn() || argc < 1) return false;
    if (argc == 1) {
        std::fputs(use.about, stdout);
        *status = kExitUsage;
    } else if (argc > 2) {
        std::printf(
            "%d files were dropped on this program; drop one set at a time. "
            "Nothing was written.\n",
            argc - 1);
        *status = kExitUsage;
    } else {
        // Static, so these large buffers are not on the stack.
        static char where[3 * 32768];
        static char setPath[3 * 32768];
        where[0] = '\0';
        int error = 0;
        const char* kept = enterFolderOf(argv[1], &error);
        if (kept == nullptr) {
            std::fprintf(stderr, "%s: cannot work in the set's folder: %s\n", argv[1],
                         errorText(error));
            *status = kExitUsage;
        } else {
            // onSet takes a writable path, so `kept` is copied into setPath.
            std::snprintf(setPath, sizeof setPath, "%s", kept);
            *status = use.onSet(argv[0], setPath, where, sizeof where);
        }
        // Flushing standard error first puts any problem lines before the closing `where` line.
        std::fflush(stderr);
        std::fputs(where, stdout);
    }
    waitForEnter();
    return true;
}

}  // namespace

int runProgram(int argc, char** argv, const ExplorerUse& use, int (*run)(int, char**)) {
    installSignalHandlers();
    char** arguments = utf8Arguments(argc, argv);
    int status = 0;
    if (runAsStartedByExplorer(use, argc, arguments, &status)) return status;
    return run(argc, arguments);
}

int nameAfterTheSet(char* out, std::size_t size, const char* setPath, const char* suffix) {
    // With setPath "C:\sets\game.d88" and suffix "-new.d88", this gives "game-new.d88".
    const char* name = setPath + directoryPartLength(setPath);
    return std::snprintf(out, size, "%.*s%s", static_cast<int>(nameStemLength(name)), name, suffix);
}

int sayWhere(char* where, std::size_t size, const char* what, const char* setPath,
             const char* name) {
    // With `what` "Saved as", setPath "C:\sets\game.d88" and name "out", this writes "Saved as
    // C:\sets\out.".
    return std::snprintf(where, size, "%s %.*s%s.\n", what,
                         static_cast<int>(directoryPartLength(setPath)), setPath, name);
}

int sayWhatExtractionLeft(char* where, std::size_t size, const char* setPath, int status) {
    // d88extract's line for a set it cannot open is in Shift-JIS, which
    // only a Japanese console shows: this one says it in plain words.
    if (status == kExitUsage) {
        return std::snprintf(where, size, "The set could not be opened; nothing was written.\n");
    }
    // The FILES directory (links followed) counts only when it is a directory; otherwise the files
    // went into the current folder, which is the set's.
    const PathStatus files = pathStatus(kFilesDirectory, Links::Follow);
    if (files.kind == PathKind::NotRegular && files.directory) {
        return sayWhere(where, size, "The entry files are in", setPath, kFilesDirectory);
    }
    return sayWhere(where, size, "The entry files are beside the set, in", setPath, "");
}
