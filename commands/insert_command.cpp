#include "commands/insert_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands/replace_file.h"
#include "commands/shell.h"
#include "core/insert.h"
#include "image/d88_image.h"
#include "platform/platform.h"

namespace {

const Program kD88insert = {"d88insert", "[d88file] [newd88file] [-d]",
                            "       -d : read the files from the current directory, not FILES\n"};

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
        status.reason = errorText(path.error);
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

    long long read(const char* name, std::uint8_t* dst, std::size_t room,
                   const char** reason) override {
        std::FILE* file = openForReading(pathOf(name));
        if (file == nullptr) {
            *reason = errorText(errno);
            return -1;
        }
        std::size_t length = 0;
        while (length < room) {
            const std::size_t got = std::fread(dst + length, 1, room - length, file);
            if (got == 0) break;
            length += got;
        }
        const bool failed = std::ferror(file) != 0;
        *reason = errorText(errno);
        std::fclose(file);
        return failed ? -1 : static_cast<long long>(length);
    }

  private:
    const char* pathOf(const char* name) {
        std::snprintf(path_, sizeof path_, "%s%s%s", useFilesDirectory_ ? kFilesDirectory : "",
                      useFilesDirectory_ ? "/" : "", name);
        return path_;
    }
    bool useFilesDirectory_;
    char path_[64] = {};
};

// Why the entry files in `folder` cannot be looked for: an errno value, or
// 0 when they can, or when nothing stands at that name at all.
int folderSearchError(const char* folder) {
    const PathStatus standing = pathStatus(folder, Links::Follow);
    switch (standing.kind) {
        case PathKind::Absent:
            return 0;
        case PathKind::Failed:
            return standing.error;  // a link that leads nowhere, a loop...
        case PathKind::Regular:
        case PathKind::NotRegular:
            break;
    }
    if (!standing.directory) return ENOTDIR;
    char inside[sizeof kFilesDirectory + 2];
    std::snprintf(inside, sizeof inside, "%s/.", folder);
    const PathStatus searched = pathStatus(inside, Links::Follow);
    return searched.kind == PathKind::Failed ? searched.error : 0;
}

class StderrRefusals : public RefusalSink {
  public:
    void refusal(const char* line) override { std::fputs(line, stderr); }
};

}  // namespace

int runInsert(int argc, char** argv, D88Image& original, D88Image& updated) {
    // -d only as the third argument: in place of a set's name it is a slip.
    const auto isSwitch = [&](int at) { return at < argc && isNoDirectorySwitch(argv[at]); };
    const bool argumentsFit =
        argc >= 3 && argc <= 4 && !isSwitch(1) && !isSwitch(2) && (argc == 3 || isSwitch(3));
    const int answered = answerShellArguments(kD88insert, argc, argv, argumentsFit);
    if (answered >= 0) return answered;
    const char* setPath = argv[1];
    const char* newPath = argv[2];
    const bool useFilesDirectory = argc != 4;

    const auto setTooLarge = [&](char* line, std::size_t size) {
        return formatSetTooLarge(line, size, setPath);
    };
    if (!original.open(setPath)) {
        const OpenError error = original.openError();
        if (error == OpenError::StreamTooLong) {
            printLine(setTooLarge);
        } else {
            std::fprintf(stderr, "%s: cannot open the set: %s\n", setPath,
                         errorText(original.openErrorNumber()));
        }
        return kExitUsage;
    }
    // Never the set as its own output, by the same name or through a link.
    const FileIdentity& setIdentity = original.fileIdentity();
    if (pathStatus(newPath, Links::Own).identity.sameAs(setIdentity) ||
        pathStatus(newPath, Links::Follow).identity.sameAs(setIdentity)) {
        std::fprintf(stderr,
                     "%s: this is the set being read; choose another name for the new set\n",
                     newPath);
        return kExitUsage;
    }
    const std::uint64_t setSize = original.fileSize();
    if (setSize > kMaxSetBytes) {
        printLine(setTooLarge);
        return kExitUsage;
    }
    // The one copy of the set in memory, which becomes the new set.
    const std::size_t length = static_cast<std::size_t>(setSize);
    std::unique_ptr<std::uint8_t[]> set(new (std::nothrow) std::uint8_t[length > 0 ? length : 1]);
    if (set == nullptr || original.readBytes(0, set.get(), length) != length) {
        std::fprintf(stderr, "%s: cannot read the set whole\n", setPath);
        return kExitUsage;
    }

    // A folder that cannot be searched hides whether any entry file is
    // there: one line for it, not one per entry. Only a FILES where nothing
    // stands at all holds no entry file; a link there that leads nowhere, a
    // plain file or a folder that may not be searched is refused with its
    // reason, as is a current folder that may not be searched with -d.
    const char* folder = useFilesDirectory ? kFilesDirectory : ".";
    const int searchError = folderSearchError(folder);
    if (searchError != 0) {
        std::fprintf(stderr, "%s: cannot look for entry files there: %s\n", folder,
                     errorText(searchError));
        std::fputs(kNothingWritten, stderr);
        return kExitOutputLost;
    }
    DirectoryEntryFiles files(useFilesDirectory);
    StderrRefusals refusals;
    const InsertResult result = insertFiles(original, set.get(), length, updated, files, refusals);
    if (!result.accepted) {
        std::fputs(kNothingWritten, stderr);
        return kExitOutputLost;
    }

    // The new set goes to a regular file or where nothing stands yet; a
    // link that leads nowhere is replaced itself, as any link at the name.
    // Never onto a device, a FIFO, a socket or a directory.
    const PathStatus output = pathStatus(newPath, Links::Follow);
    if (output.kind == PathKind::NotRegular) {
        std::fprintf(stderr, "%s: not a regular file; choose another name for the new set\n",
                     newPath);
        return kExitOutputLost;
    }
    if (output.kind == PathKind::Failed && output.error != ENOENT) {
        std::fprintf(stderr, "%s: cannot write the new set: %s\n", newPath,
                     errorText(output.error));
        return kExitOutputLost;
    }
    const FileResult replaced = replaceFile(newPath, set.get(), length, original.fileIdentity());
    if (replaced.outcome != FileOutcome::Written) {
        std::fprintf(
            stderr, "%s: cannot write the new set: %s\n", newPath,
            replaced.outcome == FileOutcome::IsImage ? errorText(EEXIST) : replaced.reason);
        return kExitOutputLost;
    }
    // A note when the new set is a copy of the old one; nothing otherwise.
    printLine([&](char* line, std::size_t size) {
        return describeCopy(line, size, result,
                            useFilesDirectory ? kFilesDirectory : "the current directory", newPath,
                            setPath);
    });
    // The new set is written by now: a failure here is standard output's
    // alone.
    StandardOutput out;
    listChangedEntries(result, out);
    return out.finish("d88insert", "list of changed entries", /*cut=*/false) ? kExitSuccess
                                                                             : kExitOutputLost;
}
