// The core on bytes in memory, as the page runs it: extraction gives what
// the command gives, and insertion checks every file it is handed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"
#include "tests/support/memory_core.h"

using namespace d88test;

namespace {

// Two disks filled by filledSet, three entries set, and one sector taken out by removeSector, so
// the image is not whole.
ExtractSet damagedSet() {
    ExtractSet set = filledSet(2, 6);
    set.setEntry(0, 1, 1, 0, 5);
    set.setEntry(1, 2, 4, 100, 3);
    set.setEntry(2, 83, 2, 0, 2);
    set.removeSector(0, 2, 5);
    return set;
}

TEST(Core, ExtractionInMemoryMatchesTheCommand) {
    const Bytes image = damagedSet().build();
    MemorySink sink = extractInMemory(image);

    ScratchDir dir;
    writeFile(dir / "set.d88", image);
    const CommandResult command = runD88extract(dir.path(), {"set.d88"});
    // The in-memory run must match the command exactly: listing, problem text, and each file under
    // FILES.
    EXPECT_EQ(sink.listingText, command.out);
    EXPECT_EQ(sink.problems, command.err);
    const std::vector<std::string> names = dir.list("FILES");
    // Counts are checked first, so a file made by only one side fails here.
    ASSERT_EQ(names.size(), sink.files.size());
    for (const std::string& name : names) {
        EXPECT_EQ(sink.files[name], readFile(dir / ("FILES/" + name))) << name;
    }
}

TEST(Core, AFileThatChangesWhileReadIsRefusedAlone) {
    MemoryFiles files;
    files.files["A00"] = Bytes(5120, 'a');
    files.files["B02"] = Bytes(10, 'b');
    // 5120 bytes is entry 0's size of 5 units of 1024, and a second read of A00 returns different
    // bytes. Only A00 is refused; B02 adds no line.
    files.secondRead["A00"] = Bytes(5120, 'z');
    const InsertRun run = insertInMemory(damagedSet().build(), files);
    EXPECT_FALSE(run.result.accepted);
    EXPECT_EQ(run.refusals,
              "A00: the file changed while it was being read; nothing of it can be trusted\n");
}

}  // namespace
