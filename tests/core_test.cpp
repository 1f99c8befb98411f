// The core on bytes in memory, as the page runs it: extraction gives what
// the command gives, and insertion checks every file it is handed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/extract.h"
#include "core/insert.h"
#include "image/d88_image.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

using namespace d88test;

namespace {

// Collects an extraction the way the page does.
struct MemorySink : ExtractSink {
    std::string listingText, problems;
    std::map<std::string, Bytes> files;
    void listing(const char* text) override { listingText += text; }
    void problem(const char* line) override { problems += line; }
    FileResult put(const char* name, const std::uint8_t* data, std::size_t size) override {
        files[name] = Bytes(data, data + size);
        return {};
    }
};

// Entry files held in memory; a file may read differently the second time.
struct MemoryFiles : EntryFiles {
    std::map<std::string, Bytes> files;
    std::map<std::string, Bytes> secondRead;
    std::map<std::string, int> reads;
    EntryFileStatus check(const char* name) override {
        EntryFileStatus status;
        const auto found = files.find(name);
        if (found == files.end()) return status;
        status.kind = EntryFileStatus::Regular;
        status.length = found->second.size();
        return status;
    }
    long long read(const char* name, std::uint8_t* dst, std::size_t room, const char**) override {
        const Bytes& bytes =
            ++reads[name] > 1 && secondRead.count(name) ? secondRead[name] : files[name];
        const std::size_t length = std::min(room, bytes.size());
        std::copy_n(bytes.begin(), length, dst);
        return static_cast<long long>(length);
    }
};

struct Refusals : RefusalSink {
    std::string lines;
    void refusal(const char* line) override { lines += line; }
};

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
    D88Image reader;
    reader.openMemory(image.data(), image.size());
    MemorySink sink;
    extractEntries(reader, readSetTable(reader, "set.d88", sink), sink);

    ScratchDir dir;
    writeFile(dir / "set.d88", image);
    const CommandResult command = runD88extract(dir.path(), {"set.d88"});
    EXPECT_EQ(sink.listingText, command.out);
    EXPECT_EQ(sink.problems, command.err);
    const std::vector<std::string> names = dir.list("FILES");
    ASSERT_EQ(names.size(), sink.files.size());
    for (const std::string& name : names) {
        EXPECT_EQ(sink.files[name], readFile(dir / ("FILES/" + name))) << name;
    }
}

TEST(Core, AFileThatChangesWhileReadIsRefusedAlone) {
    const Bytes image = damagedSet().build();
    D88Image original, updated;
    original.openMemory(image.data(), image.size());
    MemoryFiles files;
    files.files["A00"] = Bytes(5120, 'a');
    files.files["B02"] = Bytes(10, 'b');
    files.secondRead["A00"] = Bytes(5120, 'z');
    Bytes set = image;
    Refusals refusals;
    const InsertResult result =
        insertFiles(original, set.data(), set.size(), updated, files, refusals);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(refusals.lines,
              "A00: the file changed while it was being read; nothing of it can be trusted\n");
}

}  // namespace
