// What the three programs share, as one table over them: usage on wrong
// arguments, --help and --version, a set that cannot be opened, and a
// standard output that fails (a full disk, a pipe nobody reads).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

// What d88extract and d88map say when a set cannot be opened:
// "ファイルがオープンできません." in Shift JIS.
const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

// One argument list that must fail to open a set. The lambda gets the scratch directory, so a case
// can name the directory itself, and `err` is the exact standard error expected.
struct Unopenable {
    std::function<std::vector<std::string>(const ScratchDir&)> args;
    std::string err;
};

// A run whose standard output fails: what it is given, what it says then,
// and what it must still have done.
struct OutputRun {
    // Writes the set into the fresh scratch directory of one output test and returns the arguments
    // for that run. It is called once per test, before the run.
    std::function<std::vector<std::string>(const ScratchDir&)> prepare;
    std::string fullDisk;    // the line for a full disk
    std::string closedPipe;  // the line for a pipe nobody reads
    // Checks the directory after the run, to show the work the program must finish even though its
    // standard output failed.
    std::function<void(const ScratchDir&)> expectDone;
};

// One row of the table; every TEST_P of EveryCommand reads its row through GetParam().
struct ProgramCase {
    std::string name;
    // A function rather than a string: the path is looked up when usage() or run() needs it, so a
    // test run resolves it and building the table does not.
    const char* (*binary)();
    std::string usageTail;  // the usage text after "Usage: PROGRAM"
    // Each list must print the usage on standard error with status 1. The empty list {} is the run
    // with no arguments at all.
    std::vector<std::vector<std::string>> wrongArguments;
    std::vector<Unopenable> unopenable;  // run beside a good set, real.d88
    OutputRun output;

    // Built from the same path that run() starts the program by and passes as its first argument,
    // so the usage the program prints must name it that way, e.g. "Usage: <path>/d88map
    // [d88file]\n…".
    std::string usage() const { return "Usage: " + std::string(binary()) + usageTail; }
    // Plain runs pass no options; the two output tests pass outputToAFullDisk() or
    // outputToAClosedPipe().
    CommandResult run(const ScratchDir& dir, const std::vector<std::string>& args,
                      const RunOptions& options = {}) const {
        return runProgram(binary(), dir.path(), args, options);
    }
    // Lets gtest show the row by its name in failure messages instead of dumping the struct's
    // bytes.
    friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }
};

// Arguments as the table's lambdas return them.
std::vector<std::string> fixed(std::vector<std::string> args) {
    // The wrapper lets each lambda return a braced list, from which a lambda's return type could
    // not be deduced.
    return args;
}

std::vector<ProgramCase> programs() {
    return {
        {"d88extract",
         d88extractBinary,
         " [d88file] [-d]\n       -d : not make FILES directory\n",
         {{}, {"a.d88", "-d", "extra"}},
         {{[](const ScratchDir&) { return fixed({"missing.d88"}); }, kOpenFailure},
          {[](const ScratchDir& dir) { return fixed({dir.path()}); },  // not an image
           kOpenFailure},
          // The switch counts only after the file name.
          {[](const ScratchDir&) {
               // With "-d" first, "-d" is taken as the set's name. No file has that name, so the
               // open fails even though real.d88 is present.
               return fixed({"-d", "real.d88"});
           },
           kOpenFailure},
          // --help counts only alone; anywhere else it is a file name.
          {[](const ScratchDir&) {
               // Given beside another argument, "--help" is tried as a set name, and the scratch
               // directory holds no such file.
               return fixed({"--help", "-d"});
           },
           kOpenFailure}},
         {[](const ScratchDir& dir) {
              // Three entries, numbered 0 to 2, so FILES must end holding A00, A01 and A02 even
              // though the listing fails.
              ExtractSet set(1, 4);
              for (int number = 0; number < 3; ++number) set.setEntry(number, 1, number + 1, 0, 1);
              writeFile(dir / "set.d88", set.build());
              return fixed({"set.d88"});
          },
          "d88extract: cannot write the listing: No space left on device\n",
          "d88extract: the listing was cut: nothing reads it any more\n",
          [](const ScratchDir& dir) {
              // Every entry is still written.
              EXPECT_EQ(dir.list("FILES"), (std::vector<std::string>{"A00", "A01", "A02"}));
          }}},
        {"d88insert",
         d88insertBinary,
         " [d88file] [newd88file] [-d]\n"
         "       -d : read the files from the current directory, not FILES\n",
         {{}, {"set.d88"}, {"a", "b", "-d", "more"}, {"a", "b", "-x"}},
         {{[](const ScratchDir&) {
               return fixed({"none.d88", "new.d88"});
           },
           "none.d88: cannot open the set: No such file or directory\n"}},
         {[](const ScratchDir& dir) {
              // FILES/A00 supplies entry 0 with five bytes, giving the run a changed entry that it
              // must list on standard output.
              ExtractSet set = filledSet(1, 8);
              set.setEntry(0, 1, 1, 0, 5);
              writeFile(dir / "set.d88", set.build());
              std::filesystem::create_directory(std::filesystem::u8path(dir / "FILES"));
              writeFile(dir / "FILES/A00", Bytes(5, 'e'));
              return fixed({"set.d88", "new.d88"});
          },
          "d88insert: cannot write the list of changed entries: No space left on device\n",
          "d88insert: cannot write the list of changed entries: Broken pipe\n",
          [](const ScratchDir& dir) {
              // The new set is written before the list, and stays.
              EXPECT_EQ(readFile(dir / "new.d88").size(), readFile(dir / "set.d88").size());
              // Exactly these three names: besides the new set, the failed run leaves nothing
              // behind in the directory.
              EXPECT_EQ(dir.list(), (std::vector<std::string>{"FILES", "new.d88", "set.d88"}));
          }}},
        {"d88map",
         d88mapBinary,
         " [d88file]\n       writes the map of the set, an SVG document, to standard output\n",
         {{}, {"a.d88", "b.d88"}},
         {{[](const ScratchDir&) { return fixed({"missing.d88"}); }, kOpenFailure},
          {[](const ScratchDir& dir) { return fixed({dir.path()}); }, kOpenFailure}},
         {[](const ScratchDir& dir) {
              // d88map writes no file of its own, so only set.d88 may remain afterwards.
              writeFile(dir / "set.d88", filledSet(1, 4).build());
              return fixed({"set.d88"});
          },
          "d88map: cannot write the map: No space left on device\n",
          "d88map: the map was cut: nothing reads it any more\n",
          [](const ScratchDir& dir) {
              EXPECT_EQ(dir.list(), std::vector<std::string>{"set.d88"});
          }}},
    };
}

class EveryCommand : public testing::TestWithParam<ProgramCase> {};

TEST_P(EveryCommand, PrintsItsUsageOnWrongArguments) {
    for (const std::vector<std::string>& args : GetParam().wrongArguments) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A fresh directory for each list keeps one run's leftovers from hiding another's; wrong
        // arguments must create nothing.
        ScratchDir dir;
        const CommandResult result = GetParam().run(dir, args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, GetParam().usage());
        EXPECT_TRUE(dir.list().empty());
    }
}

TEST_P(EveryCommand, AnswersHelpAndVersionAloneOnStandardOutput) {
    ScratchDir dir;
    const CommandResult help = GetParam().run(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, GetParam().usage());
    EXPECT_EQ(help.err, "");
    const CommandResult version = GetParam().run(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // D88_VERSION is joined to the neighbouring literals at compile time, so it is a string
    // literal. The line expected is, e.g., "d88map " D88_VERSION "\n".
    EXPECT_EQ(version.out, GetParam().name + " " D88_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(dir.list().empty());
}

TEST_P(EveryCommand, SaysASetCannotBeOpenedAndEndsWithStatusOne) {
    ScratchDir dir;
    // A good set lies beside every case, so a program that opened the wrong file would show here.
    // The directory is shared by all cases and must still hold only real.d88 after each one.
    writeFile(dir / "real.d88", ExtractSet(1, 2).build());
    for (const Unopenable& c : GetParam().unopenable) {
        const std::vector<std::string> args = c.args(dir);
        SCOPED_TRACE(testing::PrintToString(args));
        const CommandResult result = GetParam().run(dir, args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"real.d88"});
    }
}

TEST_P(EveryCommand, EndsWithStatusTwoWhenStandardOutputIsAFullDisk) {
    // canUsePosixOptions() is false in the Windows build, where /dev/full and the closed-pipe
    // option are not available.
    if (!canUsePosixOptions()) GTEST_SKIP() << "no /dev/full on this platform";
    ScratchDir dir;
    const CommandResult result =
        GetParam().run(dir, GetParam().output.prepare(dir), outputToAFullDisk());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, GetParam().output.fullDisk);
    GetParam().output.expectDone(dir);
}

TEST_P(EveryCommand, EndsWithStatusTwoWhenNothingReadsStandardOutput) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no SIGPIPE on this platform";
    ScratchDir dir;
    const CommandResult result =
        GetParam().run(dir, GetParam().output.prepare(dir), outputToAClosedPipe());
    // The child starts with SIGPIPE at its default action, so signal 0 with status 2 means the
    // program survived the closed pipe and reported it itself.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, GetParam().output.closedPipe);
    GetParam().output.expectDone(dir);
}

// Each test's name ends in the program's name, e.g.
// Commands/EveryCommand.PrintsItsUsageOnWrongArguments/d88map, so a name in the table must stay
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<ProgramCase>& program) {
                             return program.param.name;
                         });

}  // namespace
