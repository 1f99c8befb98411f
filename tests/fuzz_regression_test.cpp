// Replays the saved inputs through the same calls the fuzz target makes: a
// track hidden behind 65,000 empty records, and whatever fuzzing once found
// a fault with. The hostile images go through the same calls where they
// are built (hostile_image_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/workout.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

namespace fs = std::filesystem;

TEST(FuzzRegressions, SavedInputsRunClean) {
    const fs::path dir = fs::path(D88_SOURCE_DIR) / "tests" / "fuzz_regressions";
    d88test::ScratchDir scratch;
    d88test::CurrentDirectory inside(scratch.path());
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string()[0] == '.') continue;
        SCOPED_TRACE(entry.path().filename().string());
        const d88test::Bytes bytes = d88test::readFile(entry.path().u8string());
        EXPECT_TRUE(workOutCore(bytes.data(), bytes.size()))
            << "unchanged files put back into the set in memory do not give the same set";
        workOutReader(entry.path().u8string().c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        workOutCommand(entry.path().u8string().c_str());
        workOutInsert(entry.path().u8string().c_str(), 0x1B);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ++replayed;
    }
    EXPECT_GE(replayed, 1);
    RecordProperty("replayed", replayed);
}
