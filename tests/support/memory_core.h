// The core run in process on sets held in memory, as the page runs it:
// an extraction collected into strings and byte vectors, entry files
// offered from memory, refusals gathered. Each run also reports the
// reader's work (D88Image::recordsRead() and stepsLocated()), so that a
// test bounds the work a set costs by counting it, not by timing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "core/extract.h"
#include "core/insert.h"
#include "image/d88_image.h"
#include "tests/support/d88_builder.h"

namespace d88test {

// What the reader did for one run.
struct ReaderWork {
    std::uint64_t recordsRead = 0;
    std::uint64_t stepsLocated = 0;
};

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
// Reads are counted by name.
struct MemoryFiles : EntryFiles {
    std::map<std::string, Bytes> files;
    std::map<std::string, Bytes> secondRead;
    // A length to report instead of the file's own, for files too large to hold.
    std::map<std::string, std::uint64_t> claimedLength;
    std::map<std::string, int> reads;
    EntryFileStatus check(const char* name) override {
        EntryFileStatus status;
        const auto found = files.find(name);
        if (found == files.end()) return status;
        status.kind = EntryFileStatus::Regular;
        status.length = claimedLength.count(name) ? claimedLength[name] : found->second.size();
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

// Extracts `image` in memory.
inline MemorySink extractInMemory(const Bytes& image, ReaderWork* work = nullptr) {
    D88Image reader;
    reader.openMemory(image.data(), image.size());
    MemorySink sink;
    extractEntries(reader, readSetTable(reader, "set.d88", sink), sink);
    if (work != nullptr) *work = {reader.recordsRead(), reader.stepsLocated()};
    return sink;
}

// Puts `files` into a copy of `image` in memory, as d88insert does.
struct InsertRun {
    InsertResult result;
    std::string refusals;
    Bytes set;        // the new set, when accepted
    ReaderWork work;  // of both readers: the set's and the new set's
};

inline InsertRun insertInMemory(const Bytes& image, MemoryFiles& files) {
    D88Image original, updated;
    original.openMemory(image.data(), image.size());
    InsertRun run;
    run.set = image;
    Refusals refusals;
    run.result = insertFiles(original, run.set.data(), run.set.size(), updated, files, refusals);
    run.refusals = refusals.lines;
    run.work = {original.recordsRead() + updated.recordsRead(),
                original.stepsLocated() + updated.stepsLocated()};
    return run;
}

}  // namespace d88test
