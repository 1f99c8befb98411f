#include "tool/insert_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/d88_image.h"
#include "platform/platform.h"
#include "tool/insert.h"
#include "tool/replace_file.h"

namespace {

constexpr const char* kFilesDirectory = "FILES";
constexpr const char* kNoDirectorySwitch = "-d";

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out, "Usage: %s [d88file] [newd88file] [-d]\n",
                 program != nullptr ? program : "d88insert");
    std::fputs("       -d : read the files from the current directory, not FILES\n", out);
}

// Entry files in FILES, or in the current directory.
class DirectoryEntryFiles : public EntryFiles {
  public:
    explicit DirectoryEntryFiles(bool useFilesDirectory) : useFilesDirectory_(useFilesDirectory) {}

    // Only "no such file" means absent; anything that cannot be looked at
    // is refused with its reason.
    EntryFileStatus check(const char* name) override {
        const PathStatus path = pathStatus(pathOf(name), Links::Follow);
        EntryFileStatus status;
        status.length = path.length;
        status.error = path.error;
        switch (path.kind) {
            case PathKind::Absent:
                status.kind = EntryFileStatus::Absent;
                break;
            case PathKind::Regular:
                status.kind = EntryFileStatus::Regular;
                break;
            case PathKind::NotRegular:
                status.kind = EntryFileStatus::NotRegular;
                break;
            case PathKind::Failed:
                status.kind = EntryFileStatus::Unreadable;
                break;
        }
        return status;
    }

    long long read(const char* name, std::uint8_t* dst, std::size_t room, int* error) override {
        std::FILE* file = openForReading(pathOf(name));
        if (file == nullptr) {
            *error = errno;
            return -1;
        }
        std::size_t length = 0;
        while (length < room) {
            const std::size_t got = std::fread(dst + length, 1, room - length, file);
            if (got == 0) break;
            length += got;
        }
        const bool failed = std::ferror(file) != 0;
        *error = errno;
        std::fclose(file);
        return failed ? -1 : static_cast<long long>(length);
    }

  private:
    const char* pathOf(const char* name) {
        std::snprintf(path_, sizeof path_, "%s%s", useFilesDirectory_ ? "FILES/" : "", name);
        return path_;
    }
    bool useFilesDirectory_;
    char path_[64] = {};
};

class StderrRefusals : public RefusalSink {
  public:
    void refusal(const char* line) override { std::fputs(line, stderr); }
};

}  // namespace

int runInsert(int argc, char** argv, D88Image& original, D88Image& updated) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, argv[0]);
        return std::fflush(stdout) == 0 ? kInsertWritten : kInsertRefused;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("d88insert " D88_VERSION);
        return std::fflush(stdout) == 0 ? kInsertWritten : kInsertRefused;
    }
    // -d only as the third argument: in place of a set's name it is a slip.
    const auto isSwitch = [&](int at) {
        return at < argc && std::strcmp(argv[at], kNoDirectorySwitch) == 0;
    };
    if (argc < 3 || argc > 4 || isSwitch(1) || isSwitch(2) || (argc == 4 && !isSwitch(3))) {
        printUsage(stderr, argc > 0 ? argv[0] : nullptr);
        return kInsertUsage;
    }
    const char* setPath = argv[1];
    const char* newPath = argv[2];
    const bool useFilesDirectory = argc != 4;

    if (!original.open(setPath)) {
        const OpenError error = original.openError();
        if (error == OpenError::StreamTooLong) {
            std::fprintf(stderr, "%s: the set is over %llu MiB; no set is that large\n", setPath,
                         static_cast<unsigned long long>(kMaxSetBytes >> 20));
        } else {
            std::fprintf(stderr, "%s: cannot open the set: %s\n", setPath,
                         errorText(original.openErrorNumber()));
        }
        return kInsertUsage;
    }
    // Never the set as its own output, by the same name or through a link.
    const FileIdentity& setIdentity = original.fileIdentity();
    if (pathStatus(newPath, Links::Own).identity.sameAs(setIdentity) ||
        pathStatus(newPath, Links::Follow).identity.sameAs(setIdentity)) {
        std::fprintf(stderr,
                     "%s: this is the set being read; choose another name for the new set\n",
                     newPath);
        return kInsertUsage;
    }
    const std::uint64_t setSize = original.fileSize();
    if (setSize > kMaxSetBytes) {
        std::fprintf(stderr, "%s: the set is over %llu MiB; no set is that large\n", setPath,
                     static_cast<unsigned long long>(kMaxSetBytes >> 20));
        return kInsertUsage;
    }
    // The one copy of the set in memory, which becomes the new set.
    const std::size_t length = static_cast<std::size_t>(setSize);
    std::unique_ptr<std::uint8_t[]> set(new (std::nothrow) std::uint8_t[length > 0 ? length : 1]);
    if (set == nullptr || original.readBytes(0, set.get(), length) != length) {
        std::fprintf(stderr, "%s: cannot read the set whole\n", setPath);
        return kInsertUsage;
    }

    // A FILES directory that cannot be searched hides whether any entry file
    // is there: one line for it, not one per entry.
    if (useFilesDirectory) {
        const PathStatus inside = pathStatus("FILES/.", Links::Follow);
        if (inside.kind == PathKind::Failed && inside.error != ENOENT) {
            std::fprintf(stderr, "%s: cannot look for entry files there: %s\n", kFilesDirectory,
                         errorText(inside.error));
            std::fputs(kNothingWritten, stderr);
            return kInsertRefused;
        }
    }
    DirectoryEntryFiles files(useFilesDirectory);
    StderrRefusals refusals;
    const InsertResult result = insertFiles(original, set.get(), length, updated, files, refusals);
    if (!result.accepted) {
        std::fputs(kNothingWritten, stderr);
        return kInsertRefused;
    }

    // The new set goes to a regular file or where nothing stands yet; a
    // link that leads nowhere is replaced itself, as any link at the name.
    // Never onto a device, a FIFO, a socket or a directory.
    const PathStatus output = pathStatus(newPath, Links::Follow);
    if (output.kind == PathKind::NotRegular) {
        std::fprintf(stderr, "%s: not a regular file; choose another name for the new set\n",
                     newPath);
        return kInsertRefused;
    }
    if (output.kind == PathKind::Failed && output.error != ENOENT) {
        std::fprintf(stderr, "%s: cannot write the new set: %s\n", newPath,
                     errorText(output.error));
        return kInsertRefused;
    }
    const ReplaceResult replaced = replaceFile(newPath, set.get(), length, original.fileIdentity());
    if (replaced.outcome != ReplaceOutcome::Replaced) {
        std::fprintf(
            stderr, "%s: cannot write the new set: %s\n", newPath,
            errorText(replaced.outcome == ReplaceOutcome::Protected ? EEXIST : replaced.error));
        return kInsertRefused;
    }
    static char note[3 * 4096 + 128];  // two paths of any length the system allows
    if (describeCopy(note, sizeof note, result,
                     useFilesDirectory ? kFilesDirectory : "the current directory", newPath,
                     setPath) > 0) {
        std::fputs(note, stderr);
    }
    // The entries whose extracted bytes changed, in table order. The new set
    // is written by now: a failure here is standard output's alone.
    int listError = 0;
    const auto noteListError = [&] {
        if (listError == 0) listError = errno != 0 ? errno : EIO;
    };
    for (int number = 0; number < kTableEntryCount; ++number) {
        if (result.changed[number] && std::printf("%s\n", result.names[number]) < 0) {
            noteListError();
        }
    }
    if (std::fflush(stdout) != 0) noteListError();
    if (std::ferror(stdout)) noteListError();
    if (listError != 0) {
        if (readerIsGone(listError)) listError = EPIPE;
        std::fprintf(stderr, "d88insert: cannot write the list of changed entries: %s\n",
                     errorText(listError));
        return kInsertRefused;
    }
    return kInsertWritten;
}
