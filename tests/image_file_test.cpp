// The block cache under the reader must return exactly the file's bytes,
// wherever a read starts and however blocks are replaced.
#include "image/image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "tests/support/allocation_probe.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

constexpr std::size_t kBlock = ImageFile::kBlockSize;

TEST(ImageFile, ReadsMatchTheFileAnywhere) {
    ScratchDir dir;
    // More blocks than the cache holds, and a partial block at the end.
    Bytes shuffled(kBlock * (ImageFile::kBlockCount + 3) + 1234);
    std::mt19937 random(7);
    for (std::uint8_t& byte : shuffled) byte = static_cast<std::uint8_t>(random());
    writeFile(dir / "file", shuffled);

    ImageFile file;
    ASSERT_TRUE(file.open((dir / "file").c_str()));
    const auto readAt = [&](std::uint64_t at, std::size_t count) {
        Bytes got(count, 0xAA);
        file.seek(at);
        got.resize(file.read(got.data(), count));
        return got;
    };
    const auto expected = [&](std::uint64_t at, std::size_t count) {
        if (at >= shuffled.size()) return Bytes();
        const std::size_t end = std::min<std::uint64_t>(at + count, shuffled.size());
        return Bytes(shuffled.begin() + at, shuffled.begin() + end);
    };

    const struct {
        std::uint64_t at;
        std::size_t count;
    } cases[] = {
        {0, 16},                       // first bytes
        {kBlock - 8, 16},              // across one block boundary
        {kBlock - 1, 3 * kBlock + 2},  // across several blocks at once
        {shuffled.size() - 10, 100},   // runs into the end of the file
        {shuffled.size(), 10},         // at the end
        {shuffled.size() + 5000, 10},  // past the end
        {std::uint64_t{1} << 62, 16},  // far past anything a seek can reach
        {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(readAt(c.at, c.count), expected(c.at, c.count)) << c.at;

    // Reads that hop around force blocks in and out of the cache.
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t at = random() % (shuffled.size() + 100);
        const std::size_t count = random() % 3000;
        ASSERT_EQ(readAt(at, count), expected(at, count)) << at << " " << count;
    }

    // Reads go on from where the last one stopped; skip() moves forward.
    file.seek(100);
    Bytes part(50);
    ASSERT_EQ(file.read(part.data(), 50), 50u);
    file.skip(kBlock);
    ASSERT_EQ(file.read(part.data(), 50), 50u);
    EXPECT_EQ(part, expected(150 + kBlock, 50));
}

TEST(ImageFile, ClosedFileReadsNothing) {
    ImageFile file;
    std::uint8_t byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_FALSE(file.open("/nonexistent/file"));
    EXPECT_FALSE(file.isOpen());
}

// A failed open follows an open file: it leaves none open and says why.
TEST(ImageFile, FailedOpensLeaveNoFileOpen) {
    ScratchDir dir;
    const std::string present = dir / "file";
    const std::string missing = dir / "absent";
    writeFile(present, Bytes(100, 1));
    const struct {
        const char* what;
        const char* path;
        int failAllocation;  // 1: the block cache cannot be allocated
        OpenError error;
        int number;
    } cases[] = {
        {"a missing file", missing.c_str(), 0, OpenError::CannotOpen, ENOENT},
        {"no path", nullptr, 0, OpenError::CannotOpen, EINVAL},
        {"no memory for the cache", present.c_str(), 1, OpenError::OutOfMemory, ENOMEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile file;
        ASSERT_TRUE(file.open(present.c_str()));
        bool opened;
        {
            AllocationProbe probe(c.failAllocation);
            opened = file.open(c.path);
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error(), c.error);
        EXPECT_EQ(file.errorNumber(), c.number);
        std::uint8_t byte = 0;
        file.seek(0);
        EXPECT_EQ(file.read(&byte, 1), 0u);
    }
}

}  // namespace
