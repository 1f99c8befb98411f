// Runs interrupted by a signal and runs racing each other into one
// directory: whatever stands under an entry's name afterwards is a whole
// file of one run, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

// A set of 60 entries of 1 to 12 KiB over 40 tracks on each disk, whose data
// bytes depend on `seed`, so that files from two sets tell apart.
ExtractSet numberedSet(std::uint8_t seed) {
    ExtractSet set(2, 40);
    for (int d = 0; d < 2; ++d) set.data(d) = pattern(set.data(d).size(), seed + d);
    for (int number = 0; number < kEntries; ++number) {
        const int drive = number % 2;
        const int track = 1 + number / 2;
        set.setEntry(number, track + drive * 80, 1 + number % 5, 0, 1 + number % 12);
    }
    return set;
}

// Checks that every file in `dir` is an entry file that equals the entry of
// one of `sets`.
void expectWholeFiles(const ScratchDir& dir, const std::vector<const ExtractSet*>& sets) {
    for (const std::string& name : dir.list("FILES")) {
        ASSERT_EQ(name.size(), 3u) << "stray file " << name;
        const int number = std::stoi(name.substr(1), nullptr, 16);
        const Bytes bytes = readFile(dir / ("FILES/" + name));
        bool whole = false;
        for (const ExtractSet* set : sets) whole = whole || bytes == set->expectedEntry(number);
        EXPECT_TRUE(whole) << name << " is not a whole file of any run";
    }
}

TEST(Interference, InterruptedRunsLeaveOnlyWholeFiles) {
    if (!canUsePosixOptions()) GTEST_SKIP() << "no signals to send on this platform";
    const ExtractSet earlier = numberedSet(1), later = numberedSet(101);
    ScratchDir dir;
    writeFile(dir / "earlier.d88", earlier.build());
    writeFile(dir / "later.d88", later.build());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runD88extract(dir.path(), {"earlier.d88"}).status, 0);
    const auto runMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    // Signals spread over three times the length of a first run (replacing
    // files takes longer than creating them), from before the
    // program starts to after it has written its last file.
    int interrupted = 0;
    for (int step = 0; step <= 48; step += 2) {
        RunOptions options;
        options.interruptAfterMicros = static_cast<int>(runMicros * step / 16);
        const CommandResult result = runD88extract(dir.path(), {"later.d88"}, options);
        if (result.signal == SIGINT) {
            ++interrupted;
        } else {
            EXPECT_EQ(result.status, 0);
        }
        expectWholeFiles(dir, {&earlier, &later});
    }
    RecordProperty("interrupted", interrupted);
}

TEST(Interference, ConcurrentRunsEachReplaceWholeFiles) {
    const ExtractSet one = numberedSet(1), two = numberedSet(101);
    ScratchDir dir;
    writeFile(dir / "one.d88", one.build());
    writeFile(dir / "two.d88", two.build());
    for (int round = 0; round < 8; ++round) {
        CommandResult first, second;
        std::thread other([&] { second = runD88extract(dir.path(), {"two.d88"}); });
        first = runD88extract(dir.path(), {"one.d88"});
        other.join();
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        expectWholeFiles(dir, {&one, &two});
    }
}

}  // namespace
