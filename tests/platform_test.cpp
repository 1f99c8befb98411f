// The platform layer asked directly: what stands at a name, told the same
// way on POSIX systems and Windows, and errors worded the same on both.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// The table pins the wording of each errno value, so messages read the same whichever platform's C
// library is underneath.
TEST(ErrorText, IsTheSameOnEveryPlatform) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {ELOOP, "Too many levels of symbolic links"},
        {ENOSPC, "No space left on device"},
        {EIO, "Input/output error"},
        {EEXIST, "File exists"},
        {EISDIR, "Is a directory"},
        {ENOTDIR, "Not a directory"},
        {EFBIG, "File too large"},
        {EINVAL, "Invalid argument"},
        {ENAMETOOLONG, "File name too long"},
        {EPIPE, "Broken pipe"},
        {EINTR, "Interrupted system call"},
        {EROFS, "Read-only file system"},
        {ENOMEM, "Cannot allocate memory"},
    };
    // STREQ compares the text, not the pointers.
    for (const auto& c : cases) EXPECT_STREQ(errorText(c.error), c.text) << c.error;
}

// `links` chooses whether a symbolic link is followed or described itself; `error` is the errno
// expected, 0 when none; `posixOnly` cases are skipped where symbolic links and FIFOs are
// unavailable.
struct StatusCase {
    const char* name;
    std::function<std::string(const ScratchDir&)> plant;  // returns the path to ask about
    Links links;
    PathKind kind;
    bool directory;
    std::uint64_t length;
    int error;
    bool posixOnly;
    friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<StatusCase> statusCases() {
    // Three bytes, which is the length the regular-file and link cases expect.
    const auto file = [](const ScratchDir& dir) {
        writeFile(dir / "file", Bytes{'a', 'b', 'c'});
        return dir / "file";
    };
    return {
        {"nothing_at_the_name", [](const ScratchDir& dir) { return dir / "none"; }, Links::Follow,
         PathKind::Absent, false, 0, 0, false},
        {"a_name_in_a_missing_directory", [](const ScratchDir& dir) { return dir / "none/x"; },
         Links::Follow, PathKind::Absent, false, 0, 0, false},
        {"a_regular_file", file, Links::Follow, PathKind::Regular, false, 3, 0, false},
        {"a_sparse_file_of_5_GiB",
         [](const ScratchDir& dir) {
             writeFile(dir / "big", Bytes{});
             // 5 << 30 is 5368709120, beyond 32 bits, so the reported length must be kept in 64
             // bits.
             fs::resize_file(fs::u8path(dir / "big"), 5ull << 30);
             return dir / "big";
         },
         Links::Follow, PathKind::Regular, false, 5ull << 30, 0, false},
        {"a_directory", [](const ScratchDir& dir) { return dir.path(); }, Links::Follow,
         PathKind::NotRegular, true, 0, 0, false},
        {"a_file_where_a_directory_should_be",
         [file](const ScratchDir& dir) { return file(dir) + "/x"; }, Links::Follow,
         PathKind::Failed, false, 0, ENOTDIR, false},
        {"the_null_device",
         [](const ScratchDir&) { return std::string(canUsePosixOptions() ? "/dev/null" : "NUL"); },
         Links::Follow, PathKind::NotRegular, false, 0, 0, false},
        {"a_FIFO",
         [](const ScratchDir& dir) {
             makeFifo(dir / "fifo");
             return dir / "fifo";
         },
         Links::Follow, PathKind::NotRegular, false, 0, 0, true},
        {"a_link_to_a_file",
         [file](const ScratchDir& dir) {
             file(dir);
             fs::create_symlink("file", fs::u8path(dir / "link"));
             return dir / "link";
         },
         Links::Follow, PathKind::Regular, false, 3, 0, true},
        {"a_link_itself",
         [file](const ScratchDir& dir) {
             file(dir);
             // With Links::Own the link itself is described: not regular and length 0, although
             // its target is a 3-byte file.
             fs::create_symlink("file", fs::u8path(dir / "link"));
             return dir / "link";
         },
         Links::Own, PathKind::NotRegular, false, 0, 0, true},
        {"a_link_to_a_directory_itself",
         [](const ScratchDir& dir) {
             fs::create_symlink(".", fs::u8path(dir / "link"));
             return dir / "link";
         },
         Links::Own, PathKind::NotRegular, false, 0, 0, true},
        {"a_link_that_leads_nowhere",
         [](const ScratchDir& dir) {
             // A link to nothing fails with ENOENT when followed, unlike a plain missing name,
             // which is Absent.
             fs::create_symlink("none", fs::u8path(dir / "link"));
             return dir / "link";
         },
         Links::Follow, PathKind::Failed, false, 0, ENOENT, true},
        {"a_link_loop",
         [](const ScratchDir& dir) {
             // The link names itself, so following it fails with ELOOP.
             fs::create_symlink("loop", fs::u8path(dir / "loop"));
             return dir / "loop";
         },
         Links::Follow, PathKind::Failed, false, 0, ELOOP, true},
    };
}

class PathStatusOf : public testing::TestWithParam<StatusCase> {};

TEST_P(PathStatusOf, IsToldWithoutOpeningIt) {
    const StatusCase& c = GetParam();
    if (c.posixOnly && !canUsePosixOptions()) GTEST_SKIP() << "needs symbolic links and FIFOs";
    ScratchDir dir;
    const std::string path = c.plant(dir);
    // Only the path is queried, so a FIFO is described even though opening it could block.
    const PathStatus status = pathStatus(path.c_str(), c.links);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.directory, c.directory);
    EXPECT_EQ(status.length, c.length);
    EXPECT_EQ(status.error, c.error) << errorText(status.error);
    // Windows' device names have none.
    if (c.kind != PathKind::NotRegular) {
        // An identity is expected for regular files and not for absent or failed names.
        EXPECT_EQ(status.identity.known, c.kind == PathKind::Regular);
    }
}

// Each test is named after its case, which must therefore be letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Platform, PathStatusOf, testing::ValuesIn(statusCases()),
                         [](const testing::TestParamInfo<StatusCase>& test) {
                             return std::string(test.param.name);
                         });

TEST(PathStatus, WindowsDeviceNamesAreNotRegularFiles) {
    if (canUsePosixOptions()) GTEST_SKIP() << "Windows' device names";
    for (const char* name : {"NUL", "CON", "COM1", "AUX", "PRN"}) {
        // Device names resolve anywhere on Windows, so they must never be taken for regular files.
        EXPECT_EQ(pathStatus(name, Links::Follow).kind, PathKind::NotRegular) << name;
    }
}

TEST(PathStatus, LinkAndTargetShareAnIdentity) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "needs symbolic links";
    ScratchDir dir;
    writeFile(dir / "file", Bytes{1});
    writeFile(dir / "other", Bytes{1});
    fs::create_symlink("file", fs::u8path(dir / "link"));
    const PathStatus file = pathStatus((dir / "file").c_str(), Links::Follow);
    // Following the link gives the target's identity; describing the link itself gives a different
    // one.
    EXPECT_TRUE(pathStatus((dir / "link").c_str(), Links::Follow).identity.sameAs(file.identity));
    EXPECT_FALSE(pathStatus((dir / "link").c_str(), Links::Own).identity.sameAs(file.identity));
    // Identical contents do not make two files share an identity.
    EXPECT_FALSE(pathStatus((dir / "other").c_str(), Links::Follow).identity.sameAs(file.identity));
}

TEST(PathStatus, DirectoryThatCannotBeSearchedFails) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no POSIX permission bits here";
    // A superuser bypasses the missing search permission, so the lookup would succeed.
    if (runningAsRoot()) GTEST_SKIP() << "root searches any directory (the command tests drop it)";
    ScratchDir dir;
    fs::create_directory(fs::u8path(dir / "closed"));
    writeFile(dir / "closed/file", Bytes{1});
    // Read only, no search bit: the directory can be listed but names inside it cannot be looked
    // up.
    fs::permissions(fs::u8path(dir / "closed"), fs::perms::owner_read);
    const PathStatus status = pathStatus((dir / "closed/file").c_str(), Links::Follow);
    // Permissions are restored before the checks so the scratch directory can be deleted
    // afterwards.
    fs::permissions(fs::u8path(dir / "closed"), fs::perms::owner_all);
    EXPECT_EQ(status.kind, PathKind::Failed);
    EXPECT_EQ(status.error, EACCES);
}

TEST(Runner, ProgramThatCannotStartIsReportedWithTheReason) {
    ScratchDir dir;
    const std::string program = dir / "no-such-program";
    try {
        runProgram(program, dir.path(), {});
        ADD_FAILURE() << "it started";
    } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        const std::string start = "cannot start " + program + ": ";
        // rfind from position 0 matches only at the start, so this checks that the message begins
        // with the program and a colon.
        EXPECT_EQ(what.rfind(start, 0), 0u) << what;
        // More than a few characters must follow the prefix, so the system's reason is present and
        // not left empty.
        EXPECT_GT(what.size(), start.size() + 5) << what;  // the system's words follow
    }
}

}  // namespace
