#include "tool/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "image/d88_image.h"
#include "tool/extract.h"
#include "tool/file_table.h"

namespace {

constexpr const char* kFilesDirectory = "FILES";
constexpr const char* kNoDirectorySwitch = "-d";

// "ファイルをオープンできません." in Shift-JIS, as the command has always said it.
constexpr const char kOpenFailureMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

void printUsage(const char* program) {
    std::fprintf(stderr, "Usage: %s [d88file] [-d]\n", program != nullptr ? program : "d88extract");
    std::fputs("       -d : not make FILES directory\n", stderr);
}

}  // namespace

int runCommand(int argc, char** argv, D88Image& image) {
    if (argc < 2 || argc > 3) {
        printUsage(argc > 0 ? argv[0] : nullptr);
        return kExitFailure;
    }
    const bool useFilesDirectory = !(argc == 3 && std::strcmp(argv[2], kNoDirectorySwitch) == 0);

    if (!image.open(argv[1])) {
        std::fputs(kOpenFailureMessage, stderr);
        return kExitFailure;
    }
    const int diskCount = image.diskCount();
    const std::uint8_t* table = readFileTable(image);

    bool enteredFiles = false;
    if (useFilesDirectory) {
        mkdir(kFilesDirectory, 0777);  // it may exist already; entering it is what counts
        enteredFiles = chdir(kFilesDirectory) == 0;
        if (!enteredFiles) {
            std::fprintf(stderr,
                         "%s: cannot create or enter this directory; "
                         "writing the files to the current directory\n",
                         kFilesDirectory);
        }
    }

    for (int number = 0; number < kTableEntryCount; ++number) {
        const FileTableEntry entry = decodeEntry(table + number * kTableEntrySize);
        char name[kEntryNameSize];
        formatEntryName(number, entry.drive, name);
        printEntryLine(stdout, name, entry);
        if (entry.drive == 1 && diskCount < 2) {
            std::fputs(" [SKIP]\n", stdout);
            continue;
        }
        const ExtractResult result =
            extractEntry(image, name, entry.drive, entry.track, entry.track / 2, entry.track % 2,
                         entry.sector, kDataSizeCode, entry.offset, entry.sizeBytes());
        std::fputc('\n', stdout);
        reportProblem(name, entry.sizeBytes(), result);
    }

    if (enteredFiles) {
        // Back where the command started, for callers that run it within a
        // larger program; if that fails there is nothing left to undo.
        [[maybe_unused]] const int ignored = chdir("..");
    }
    return kExitSuccess;
}
