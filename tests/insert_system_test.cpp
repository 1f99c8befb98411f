// d88insert and what the system puts in its way: an output name where
// something other than a regular file stands, entry files that cannot be
// looked at or are far too long, a misplaced -d. Each gets one line and a
// defined status, and changes nothing. (A standard output that fails:
// programs_test.cpp, for every program.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"
#include "tests/support/memory_core.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// A one-disk set whose A00 is 5 KiB; FILES/A00 edited, so that a run that
// gets as far as writing has something to write.
struct Edited {
    Edited() {
        ExtractSet set = filledSet(1, 8);
        set.setEntry(0, 1, 1, 0, 5);
        image = set.build();
        writeFile(dir / "set.d88", image);
        fs::create_directory(fs::u8path(dir / "FILES"));
        writeFile(dir / "FILES/A00", Bytes(5, 'e'));
    }
    // For a run as another user: the directory and FILES may be searched and
    // the set read by anyone, whatever the umask made them (077 or 027 leave
    // FILES closed to others).
    void openToAll() const {
        const fs::perms read =
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        const fs::perms search =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(fs::u8path(dir.path()), fs::perms::owner_write | read | search);
        fs::permissions(fs::u8path(dir / "FILES"), fs::perms::owner_write | read | search);
        fs::permissions(fs::u8path(dir / "set.d88"), fs::perms::owner_write | read);
    }
    // Nothing but what the test made: no temporary file stayed.
    void expectNoTemporary() const {
        for (const std::string& name : dir.list()) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
    }

    ScratchDir dir;
    Bytes image;
};

// Names a parameterized case by its `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& test) const {
        return test.param.name;
    }
};

// ---- The output name

struct OutputCase {
    const char* name;
    const char* output;                            // the new set's name
    std::function<bool(const ScratchDir&)> plant;  // false: cannot here, skip
    friend void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<OutputCase> notRegularOutputs() {
    std::vector<OutputCase> cases = {
        {"a_directory", "out",
         [](const ScratchDir& dir) {
             fs::create_directory(fs::u8path(dir / "out"));
             writeFile(dir / "out/inside", Bytes{1});
             return true;
         }},
    };
    if (canUsePosixOptions()) {
        cases.push_back(
            {"a_FIFO", "out", [](const ScratchDir& dir) { return makeFifo(dir / "out"); }});
        cases.push_back(
            {"a_socket", "out", [](const ScratchDir& dir) { return makeSocket(dir / "out"); }});
        cases.push_back({"a_link_to_dev_null", "out", [](const ScratchDir& dir) {
                             fs::create_symlink("/dev/null", fs::u8path(dir / "out"));
                             return true;
                         }});
        // A device node of its own: were it replaced, only the test's would go.
        cases.push_back({"a_device_node", "out",
                         [](const ScratchDir& dir) { return makeNullDevice(dir / "out"); }});
    } else {
        for (const char* device : {"NUL", "CON"}) {
            cases.push_back({device, device, [](const ScratchDir&) { return true; }});
        }
    }
    return cases;
}

class OutputNotARegularFile : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputNotARegularFile, IsRefusedAndLeftAsItIs) {
    Edited w;
    if (!GetParam().plant(w.dir)) GTEST_SKIP() << "cannot make one here (root only)";
    const std::string output = GetParam().output;
    const fs::path at = fs::u8path(w.dir / output);
    std::error_code ignored;
    const fs::file_type before = fs::symlink_status(at, ignored).type();
    const CommandResult result = runD88insert(w.dir.path(), {"set.d88", output});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, output + ": not a regular file; choose another name for the new set\n");
    EXPECT_EQ(fs::symlink_status(at, ignored).type(), before);
    if (before == fs::file_type::directory) {
        EXPECT_EQ(readFile(w.dir / (output + "/inside")), Bytes{1});
    }
    w.expectNoTemporary();
}

INSTANTIATE_TEST_SUITE_P(Insert, OutputNotARegularFile, testing::ValuesIn(notRegularOutputs()),
                         CaseName());

// A regular file is replaced, a free name taken; a link is replaced itself,
// the file it leads to (if any) left alone.
TEST(InsertOutput, RegularFileOrFreeNameIsWritten) {
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> plant;
        bool posixOnly;
    };
    const Case cases[] = {
        {"nothing", [](const ScratchDir&) {}, false},
        {"an earlier file", [](const ScratchDir& dir) { writeFile(dir / "out", Bytes{'o'}); },
         false},
        {"a link that leads nowhere",
         [](const ScratchDir& dir) { fs::create_symlink("missing", fs::u8path(dir / "out")); },
         true},
        {"a link to a regular file",
         [](const ScratchDir& dir) {
             writeFile(dir / "target", Bytes{'t'});
             fs::create_symlink("target", fs::u8path(dir / "out"));
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.posixOnly && !canUsePosixOptions()) continue;
        SCOPED_TRACE(c.what);
        Edited w;
        c.plant(w.dir);
        const CommandResult result = runD88insert(w.dir.path(), {"set.d88", "out"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "A00\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::u8path(w.dir / "out"))));
        EXPECT_EQ(readFile(w.dir / "out").size(), w.image.size());
        EXPECT_FALSE(fs::exists(fs::u8path(w.dir / "missing")));
        if (fs::exists(fs::u8path(w.dir / "target"))) {
            EXPECT_EQ(readFile(w.dir / "target"), Bytes{'t'});
        }
        w.expectNoTemporary();
    }
}

// Names up to the file system's limit of 255 bytes: the temporary file
// beside the new set cuts the copied name to fit, at the start of a
// character, and is gone afterwards.
TEST(InsertOutput, NamesUpToTheLongestTheFileSystemTakesAreWritten) {
    std::vector<std::string> names;
    for (std::size_t length = 242; length <= 255; ++length) {
        names.push_back(std::string(length - 4, 'n') + ".d88");
    }
    // Three-byte characters, one or two ASCII bytes before them, so that a
    // cut falls inside a character whatever the process id's length.
    std::string kana;
    for (int i = 0; i < 83; ++i) kana += "\xE3\x81\x82";
    for (const char* before : {"", "x", "xx"}) names.push_back(before + kana + ".d88");
    Edited w;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const CommandResult result = runD88insert(w.dir.path(), {"set.d88", name});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "A00\n");
        EXPECT_EQ(readFile(w.dir / name).size(), w.image.size());
        w.expectNoTemporary();
        fs::remove(fs::u8path(w.dir / name));
    }
}

// ---- Entry files

struct EntryCase {
    const char* name;
    std::function<void(const ScratchDir&)> plant;  // at FILES/A00
    const char* line;
    friend void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<EntryCase> unreadableEntries() {
    if (!canUsePosixOptions()) return {};
    return {
        {"a_link_that_leads_nowhere",
         [](const ScratchDir& dir) {
             fs::create_symlink("missing", fs::u8path(dir / "FILES/A00"));
         },
         "A00: cannot read the file: No such file or directory\n"},
        {"a_link_loop",
         [](const ScratchDir& dir) { fs::create_symlink("A00", fs::u8path(dir / "FILES/A00")); },
         "A00: cannot read the file: Too many levels of symbolic links\n"},
        // Run unprivileged: root would read it anyway.
        {"a_file_nobody_may_read",
         [](const ScratchDir& dir) {
             writeFile(dir / "FILES/A00", Bytes(5, 'e'));
             fs::permissions(fs::u8path(dir / "FILES/A00"), fs::perms::none);
         },
         "A00: cannot read the file: Permission denied\n"},
        // Opening it would block until a writer came; it is never opened.
        {"a_FIFO", [](const ScratchDir& dir) { makeFifo(dir / "FILES/A00"); },
         "A00: not a regular file\n"},
    };
}

class UnreadableEntryFile : public testing::TestWithParam<EntryCase> {};

TEST_P(UnreadableEntryFile, IsRefusedWithTheReason) {
    if (const std::string why = otherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    Edited w;
    fs::remove(fs::u8path(w.dir / "FILES/A00"));
    GetParam().plant(w.dir);
    w.openToAll();
    RunOptions options;
    options.unprivileged = true;
    const CommandResult result = runD88insert(w.dir.path(), {"set.d88", "new.d88"}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(GetParam().line) + "d88insert: nothing written\n");
    EXPECT_FALSE(fs::exists(fs::u8path(w.dir / "new.d88")));
}

INSTANTIATE_TEST_SUITE_P(Insert, UnreadableEntryFile, testing::ValuesIn(unreadableEntries()),
                         CaseName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnreadableEntryFile);

// A FILES that cannot be searched: whether an entry file stands there
// cannot be told, so no entry counts as absent, and one line says why. Only
// a FILES where nothing stands at all means no entry file.
TEST(InsertEntryFiles, FilesThatCannotBeSearchedIsRefusedInOneLine) {
    if (const std::string why = otherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const struct {
        const char* what;
        bool posix;  // needs links or permission bits
        std::function<void(const fs::path&)> plant;
        const char* reason;
    } cases[] = {
        {"a folder that may be read but not searched", true,
         [](const fs::path& files) {
             fs::permissions(
                 files, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "Permission denied"},
        {"a link that leads nowhere", true,
         [](const fs::path& files) {
             fs::remove_all(files);
             fs::create_symlink("gone", files);
         },
         "No such file or directory"},
        {"a loop of links", true,
         [](const fs::path& files) {
             fs::remove_all(files);
             fs::create_symlink("FILES", files);
         },
         "Too many levels of symbolic links"},
        {"a plain file", false,
         [](const fs::path& files) {
             fs::remove_all(files);
             std::ofstream(files) << "notes";
         },
         "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix && !canUsePosixOptions()) continue;
        Edited w;
        const fs::path files = fs::u8path(w.dir / "FILES");
        w.openToAll();
        c.plant(files);
        RunOptions options;
        options.unprivileged = true;
        const CommandResult result = runD88insert(w.dir.path(), {"set.d88", "new.d88"}, options);
        if (fs::is_directory(fs::symlink_status(files)))
            fs::permissions(files, fs::perms::owner_all);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, std::string("FILES: cannot look for entry files there: ") + c.reason +
                                  "\nd88insert: nothing written\n");
        EXPECT_FALSE(fs::exists(fs::u8path(w.dir / "new.d88")));
    }
}

// The length comes from the file system: a 20 GiB (sparse) file is refused
// by its length, without a byte of it read.
TEST(InsertEntryFiles, HugeFileIsRefusedByItsLengthUnread) {
    Edited w;
    fs::resize_file(fs::u8path(w.dir / "FILES/A00"), 20ull << 30);
    const CommandResult result = runD88insert(w.dir.path(), {"set.d88", "new.d88"});
    fs::remove(fs::u8path(w.dir / "FILES/A00"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "A00: 21474836480 bytes do not fit in an entry of 5120\n"
              "d88insert: nothing written\n");
    // The insertion asks for the length and reads nothing of such a file.
    MemoryFiles files;
    files.files["A00"] = Bytes(5, 'e');
    files.claimedLength["A00"] = 20ull << 30;
    const InsertRun run = insertInMemory(w.image, files);
    EXPECT_EQ(run.refusals, "A00: 21474836480 bytes do not fit in an entry of 5120\n");
    EXPECT_EQ(files.reads["A00"], 0);
}

// ---- The command line

TEST(InsertCommandLine, MinusDOnlyAsTheThirdArgument) {
    Edited w;
    const std::string usage = "Usage: " + std::string(d88insertBinary()) +
                              " [d88file] [newd88file] [-d]\n"
                              "       -d : read the files from the current directory, not FILES\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set.d88", "-d"},
                                                 {"-d", "new.d88"},
                                                 {"-d", "set.d88", "new.d88"},
                                                 {"set.d88", "-d", "new.d88"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const CommandResult result = runD88insert(w.dir.path(), args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage);
    }
    EXPECT_EQ(w.dir.list(), (std::vector<std::string>{"FILES", "set.d88"}));
}

}  // namespace
