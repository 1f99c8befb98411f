// Runs interrupted by a signal or a console event, runs past a file-size
// limit, and runs racing each other into one directory: whatever stands
// under an output's name afterwards is a whole file of one run, and no
// temporary file is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 60;

// A set of 60 entries on both disks, whose data bytes depend on `seed`, so
// that files from two sets tell apart: entries of 1 to 12 KiB over 40
// tracks, or (`large`) of 255 KiB each over 80, so that each file takes a
// while to write.
ExtractSet numberedSet(std::uint8_t seed, bool large = false) {
    ExtractSet set(2, large ? 80 : 40);
    for (int d = 0; d < 2; ++d) set.data(d) = pattern(set.data(d).size(), seed + d);
    for (int number = 0; number < kEntries; ++number) {
        const int drive = number % 2;
        const int track = 1 + (large ? number / 2 % 20 : number / 2);
        set.setEntry(number, track + drive * 80, 1 + number % 5, 0, large ? 255 : 1 + number % 12);
    }
    return set;
}

// Names in `dir` that end in ".tmp".
std::vector<std::string> temporaries(const ScratchDir& dir, const std::string& subdir = ".") {
    std::vector<std::string> found;
    if (!fs::exists(fs::u8path(dir / subdir))) return found;
    for (const std::string& name : dir.list(subdir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The entry files that runs on any of some sets may leave: what stands at
// an entry's name must be that entry of one of the sets, whole. Each
// entry's bytes are worked out once.
class WholeEntries {
  public:
    WholeEntries(std::initializer_list<const ExtractSet*> sets) {
        for (const ExtractSet* set : sets) {
            for (int number = 0; number < kEntries; ++number) {
                entries_[number].push_back(set->expectedEntry(number));
            }
        }
    }

    // Whether `bytes` is entry `number` of one of the sets, whole.
    bool holds(const Bytes& bytes, int number) const {
        if (number < 0 || number >= kEntries) return false;
        const std::vector<Bytes>& known = entries_[number];
        return std::find(known.begin(), known.end(), bytes) != known.end();
    }

    // Checks that every file in `dir`/FILES is a whole entry file.
    void expectIn(const ScratchDir& dir) const {
        for (const std::string& name : dir.list("FILES")) {
            ASSERT_EQ(name.size(), 3u) << "stray file " << name;
            EXPECT_TRUE(holds(readFile(dir / ("FILES/" + name)), entryNumber(name)))
                << name << " is not a whole file of any run";
        }
    }

    static int entryNumber(const std::string& name) {
        return std::stoi(name.substr(1), nullptr, 16);
    }

  private:
    std::vector<Bytes> entries_[kEntries];
};

// A set of about `megabytes` MiB: a small two-disk set and zeros after it,
// which d88insert copies as they are. Its first entry, A00, is 5 KiB.
Bytes largeSet(std::size_t megabytes, std::uint8_t seed) {
    ExtractSet set = numberedSet(seed);
    set.setEntry(0, 1, 1, 0, 5);
    Bytes bytes = set.build();
    bytes.resize(megabytes << 20);
    return bytes;
}

// Names a parameterized case by its `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& test) const {
        return test.param.name;
    }
};

struct SignalName {
    std::string operator()(const testing::TestParamInfo<int>& info) const {
        return signalName(info.param);
    }
};

// A signal that lands while an entry's temporary file exists removes that
// file and ends the run by the same signal; every file at an entry's name is
// whole, of the earlier run or of this one.
class SignalDuringAWrite : public testing::TestWithParam<int> {};

TEST_P(SignalDuringAWrite, RemovesTheTemporaryFileAndEndsTheRun) {
    const ExtractSet earlier = numberedSet(1, true), later = numberedSet(101, true);
    const WholeEntries whole{&earlier, &later};
    ScratchDir dir;
    writeFile(dir / "earlier.d88", earlier.build());
    writeFile(dir / "later.d88", later.build());
    ASSERT_EQ(runD88extract(dir.path(), {"earlier.d88"}).status, 0);
    // A run that finishes before a temporary file is caught is tried again,
    // with the other set.
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        RunOptions options;
        options.interruptWhenTemporaryIn = dir / "FILES";
        options.interruptSignal = GetParam();
        options.stdoutPath = "/dev/null";
        const CommandResult result =
            runD88extract(dir.path(), {attempt % 2 == 0 ? "later.d88" : "earlier.d88"}, options);
        caught = result.interruptedWhileTemporary;
        if (caught) {
            EXPECT_EQ(result.signal, GetParam()) << "status " << result.status;
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
        }
        EXPECT_EQ(temporaries(dir, "FILES"), std::vector<std::string>{});
        whole.expectIn(dir);
    }
    EXPECT_TRUE(caught) << "no run was caught with a temporary file";
}

// d88insert's new set: a signal during its write keeps the earlier file.
TEST_P(SignalDuringAWrite, KeepsTheEarlierNewSet) {
    ScratchDir dir;
    writeFile(dir / "set.d88", largeSet(16, 1));
    fs::create_directory(fs::u8path(dir / "FILES"));
    writeFile(dir / "FILES/A00", Bytes(5, 'e'));
    // A run that writes its set before the temporary file is caught (on a
    // busy machine the watcher may not get a core in time) is tried again.
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        writeFile(dir / "new.d88", Bytes{'o', 'l', 'd'});
        RunOptions options;
        options.interruptWhenTemporaryIn = dir.path();
        options.interruptSignal = GetParam();
        const CommandResult result = runD88insert(dir.path(), {"set.d88", "new.d88"}, options);
        caught = result.interruptedWhileTemporary;
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        if (!caught) {
            EXPECT_EQ(result.status, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.signal, GetParam()) << "status " << result.status << ": " << result.err;
        EXPECT_EQ(readFile(dir / "new.d88"), (Bytes{'o', 'l', 'd'}));
    }
    EXPECT_TRUE(caught) << "no run was caught with a temporary file";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringAWrite, testing::ValuesIn(endingSignals()),
                         SignalName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SignalDuringAWrite);

// A signal ignored from the start, as nohup and a script's background jobs
// leave it, stays ignored: the run goes on and finishes.
class SignalIgnoredFromTheStart : public testing::TestWithParam<int> {};

TEST_P(SignalIgnoredFromTheStart, StaysIgnoredAndTheRunFinishes) {
    const ExtractSet set = numberedSet(7, true);
    const WholeEntries whole{&set};
    ScratchDir dir;
    writeFile(dir / "set.d88", set.build());
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        RunOptions options;
        options.ignoredSignals = {GetParam()};
        options.interruptWhenTemporaryIn = dir / "FILES";
        options.interruptSignal = GetParam();
        options.stdoutPath = "/dev/null";
        const CommandResult result = runD88extract(dir.path(), {"set.d88"}, options);
        caught = result.interruptedWhileTemporary;
        EXPECT_EQ(result.status, 0) << "signal " << result.signal << ": " << result.err;
        EXPECT_EQ(temporaries(dir, "FILES"), std::vector<std::string>{});
        whole.expectIn(dir);
        EXPECT_EQ(dir.list("FILES").size(), static_cast<std::size_t>(kEntries));
    }
    EXPECT_TRUE(caught) << "no run was caught with a temporary file";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalIgnoredFromTheStart, testing::ValuesIn(endingSignals()),
                         SignalName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SignalIgnoredFromTheStart);

// A write past the file-size limit (ulimit -f) fails like any other, whether
// the run was started with SIGXFSZ ignored or at its default action, which
// would otherwise end the process half-way: the earlier output keeps its
// bytes, no temporary file stays, one line says why, status 2.
struct SizeLimitCase {
    const char* name;
    bool insert;  // d88insert, else d88extract
    bool signalDefault;
    friend void PrintTo(const SizeLimitCase& c, std::ostream* out) { *out << c.name; }
};

class FileSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, FailsTheWriteAndKeepsTheEarlierOutput) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no file-size limit on this platform";
    ScratchDir dir;
    RunOptions limited;
    limited.fileSizeLimit = 4096;
    limited.fileSizeSignalDefault = GetParam().signalDefault;
    limited.stdoutPath = "/dev/null";  // the listing is larger than the limit too
    if (GetParam().insert) {
        ExtractSet set = numberedSet(3);
        writeFile(dir / "set.d88", set.build());  // larger than the limit
        writeFile(dir / "new.d88", Bytes{'o', 'l', 'd'});
        const CommandResult result = runD88insert(dir.path(), {"set.d88", "new.d88"}, limited);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "new.d88: cannot write the new set: File too large\n");
        EXPECT_EQ(readFile(dir / "new.d88"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        return;
    }
    ExtractSet set = filledSet(2, 4);
    set.setEntry(0, 1, 1, 0, 4);  // 4 KiB: fits under the limit
    set.setEntry(1, 1, 2, 0, 5);  // 5 KiB: does not
    set.setEntry(2, 2, 1, 0, 6);
    writeFile(dir / "set.d88", set.build());
    ASSERT_EQ(runD88extract(dir.path(), {"set.d88"}).status, 0);
    ExtractSet changed = set;
    for (std::uint8_t& byte : changed.data(0)) byte ^= 0x5A;
    writeFile(dir / "set.d88", changed.build());
    const CommandResult result = runD88extract(dir.path(), {"set.d88"}, limited);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "A01: cannot write the file: File too large; nothing replaced\n"
              "A02: cannot write the file: File too large; nothing replaced\n");
    EXPECT_EQ(readFile(dir / "FILES/A00"), changed.expectedEntry(0));
    EXPECT_EQ(readFile(dir / "FILES/A01"), set.expectedEntry(1));
    EXPECT_EQ(readFile(dir / "FILES/A02"), set.expectedEntry(2));
    EXPECT_EQ(temporaries(dir, "FILES"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FileSizeLimit,
    testing::Values(SizeLimitCase{"d88extract_with_SIGXFSZ_at_its_default", false, true},
                    SizeLimitCase{"d88insert_with_SIGXFSZ_ignored", true, false},
                    SizeLimitCase{"d88insert_with_SIGXFSZ_at_its_default", true, true}),
    CaseName());

// Windows: Ctrl-C or Ctrl-Break while d88insert writes a large set stops the
// write before the rename; the temporary file is removed and the run ends
// with status 130.
struct ConsoleCase {
    const char* name;
    ConsoleEvent event;
    bool newProcessGroup;
    friend void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleEventDuringAWrite : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleEventDuringAWrite, RemovesTheTemporaryFileAndKeepsTheEarlierSet) {
    if (canUsePosixOptions()) GTEST_SKIP() << "console events are Windows'";
    ScratchDir dir;
    writeFile(dir / "set.d88", largeSet(60, 1));
    fs::create_directory(fs::u8path(dir / "FILES"));
    writeFile(dir / "FILES/A00", Bytes(5, 'e'));
    writeFile(dir / "new.d88", Bytes{'o', 'l', 'd'});
    RunOptions options;
    options.interruptWhenTemporaryIn = dir.path();
    options.consoleEvent = GetParam().event;
    options.newProcessGroup = GetParam().newProcessGroup;
    const CommandResult result = runD88insert(dir.path(), {"set.d88", "new.d88"}, options);
    if (!result.interruptFailure.empty()) {
        GTEST_SKIP() << "this system cannot send the event: " << result.interruptFailure;
    }
    EXPECT_TRUE(result.interruptedWhileTemporary);
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(readFile(dir / "new.d88"), (Bytes{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ConsoleEventDuringAWrite,
    testing::Values(ConsoleCase{"CtrlC_to_the_console", ConsoleEvent::CtrlC, false},
                    ConsoleCase{"CtrlBreak_to_its_process_group", ConsoleEvent::CtrlBreak, true}),
    CaseName());

// Windows: a command started in a process group of its own has Ctrl-C
// ignored, as the system arranges; it stays ignored and the run finishes.
TEST(ConsoleEventIgnoredFromTheStart, LeavesTheRunToFinish) {
    if (canUsePosixOptions()) GTEST_SKIP() << "console events are Windows'";
    ScratchDir dir;
    const Bytes image = largeSet(60, 1);
    writeFile(dir / "set.d88", image);
    writeFile(dir / "new.d88", Bytes{'o', 'l', 'd'});
    RunOptions options;
    options.interruptWhenTemporaryIn = dir.path();
    options.consoleEvent = ConsoleEvent::CtrlC;
    options.newProcessGroup = true;
    const CommandResult result = runD88insert(dir.path(), {"set.d88", "new.d88"}, options);
    EXPECT_TRUE(result.interruptedWhileTemporary) << result.interruptFailure;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(readFile(dir / "new.d88"), image);
}

TEST(Interference, ConcurrentRunsEachReplaceWholeFiles) {
    const ExtractSet one = numberedSet(1, true), two = numberedSet(101, true);
    const WholeEntries whole{&one, &two};
    ScratchDir dir;
    writeFile(dir / "one.d88", one.build());
    writeFile(dir / "two.d88", two.build());
    // Another program reads the entry files all the while: each read must
    // find a whole file of one run, never part of one or a mix of two.
    std::atomic<bool> running{true};
    std::atomic<int> reads{0};
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (running) {
            std::error_code error;
            int read = 0;
            for (fs::directory_iterator it(fs::u8path(dir / "FILES"), error), end;
                 !error && it != end; it.increment(error)) {
                const std::string name = it->path().filename().u8string();
                if (name.size() != 3) continue;  // a temporary file
                Bytes bytes;
                if (!readWhileReplaced(it->path().u8string(), &bytes)) continue;
                ++read;
                if (!whole.holds(bytes, WholeEntries::entryNumber(name)) && torn.size() < 5) {
                    torn.push_back(name + " (" + std::to_string(bytes.size()) + " bytes)");
                }
            }
            reads += read;
            // Before the first run has made FILES there is nothing to read.
            if (read == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Three rounds of two runs: each run replaces 60 files of 255 KiB under
    // the reader, about 360 replacements in all, where a file written in
    // place would show torn within the first few.
    for (int round = 0; round < 3; ++round) {
        CommandResult first, second;
        std::thread other([&] { second = runD88extract(dir.path(), {"two.d88"}); });
        first = runD88extract(dir.path(), {"one.d88"});
        other.join();
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        whole.expectIn(dir);
    }
    running = false;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn, std::vector<std::string>{}) << "reads found files not whole";
}

}  // namespace
