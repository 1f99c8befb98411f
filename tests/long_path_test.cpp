// Paths longer than the 260 characters Windows once allowed: a set kept in
// a deep folder of long Japanese names is listed, extracted, put back and
// mapped, by programs started just short of the limit on paths that go
// beyond it, or given the whole long path from elsewhere. On Windows each program declares itself
// long-path aware in its manifest, which the last test reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// 長い名前のフォルダ: nine characters, three bytes each in UTF-8.
const std::string kLongName =
    "\xE9\x95\xB7\xE3\x81\x84\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA9\xE3\x83"
    "\xAB\xE3\x83\x80";

// Characters as Windows counts them in a path (UTF-16 units; every
// character here is in the Basic Multilingual Plane).
std::size_t characters(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char byte : utf8) count += (byte & 0xC0) != 0x80;
    return count;
}

// A set with A00 and B81 holding data, kept as set.d88 in `deep`, a folder
// whose path is well over 260 characters. Above it, `start`: a folder whose
// path is 255 characters, as near the limit as a program can still be
// started in (neither Windows nor Wine starts one in a folder whose path is
// longer), so that what a program writes there, FILES/A00 for one, has a
// path over 260 characters. The folders have long Japanese names.
struct DeepSet {
    DeepSet() : set(filledSet(2, 4)) {
        set.setEntry(0, 1, 1, 0, 3);
        set.setEntry(0x81, 81, 2, 0x100, 2);
        start = scratch.path();
        for (int level = 0; characters(start) < 230; ++level) {
            start += "/" + kLongName + "-" + std::to_string(level);
        }
        start += "/" + std::string(254 - characters(start), 'x');
        for (int level = 0; level < 3; ++level) {
            below += kLongName + "-" + std::to_string(level) + "-0123456789abcdefghij/";
        }
        deep = start + "/" + below;
        std::error_code error;
        fs::create_directories(fs::u8path(deep), error);
        if (!error) writeFile(deep + "set.d88", set.build());
        made = !error;
    }

    ScratchDir scratch;
    ExtractSet set;
    std::string start;  // 255 characters
    std::string below;  // from `start` down to `deep`, ending in "/"
    std::string deep;   // ends in "/"
    bool made = false;
};

// Runs d88extract, then d88insert with A00 edited, then d88map, all in
// `dir` on the set named `setPath`, and checks what each wrote.
void roundTrip(const DeepSet& w, const std::string& dir, const std::string& setPath) {
    const CommandResult extracted = runD88extract(dir, {setPath});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.out.substr(0, 3), "A00");
    ASSERT_EQ(readFile(dir + "/FILES/A00"), w.set.expectedEntry(0));
    ASSERT_EQ(readFile(dir + "/FILES/B81"), w.set.expectedEntry(0x81));

    const Bytes edited(3 * 1024, 'e');
    writeFile(dir + "/FILES/A00", edited);
    const std::string newSet = w.deep + "new.d88";
    const CommandResult inserted = runD88insert(dir, {setPath, newSet});
    EXPECT_EQ(inserted.status, 0) << inserted.err;
    EXPECT_EQ(inserted.out, "A00\n");
    ExtractSet expected = w.set;
    const ExtractSet::EntryPlace a00 = expected.entryPlace(0);
    std::copy(edited.begin(), edited.end(), expected.data(a00.drive).begin() + a00.start);
    EXPECT_EQ(readFile(newSet), expected.build());

    const CommandResult mapped = runD88map(dir, {setPath});
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_NE(mapped.out.find("data-entries=\"A00\""), std::string::npos);
}

TEST(LongPaths, ProgramsRunNearTheLimitReadAndWritePathsBeyondIt) {
    DeepSet w;
    ASSERT_EQ(characters(w.start), 255u);
    ASSERT_GT(characters(w.start + "/FILES/A00"), 260u);
    if (!w.made) GTEST_SKIP() << "this system cannot make a folder that deep";
    roundTrip(w, w.start, w.below + "set.d88");
}

TEST(LongPaths, ProgramsTakeASetPathLongerThan260Characters) {
    DeepSet w;
    ASSERT_GT(characters(w.deep + "set.d88"), 300u);
    if (!w.made) GTEST_SKIP() << "this system cannot make a folder that deep";
    roundTrip(w, w.scratch.path(), w.deep + "set.d88");
}

#ifdef _WIN32
// The manifest Windows reads from each program: resource 1 of type 24,
// RT_MANIFEST.
std::string manifestOf(const char* program) {
    const HMODULE module =
        LoadLibraryExW(fs::u8path(program).wstring().c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return "";
    std::string text;
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        if (bytes != nullptr) text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

TEST(LongPaths, EveryProgramDeclaresItselfLongPathAware) {
    for (const char* program : {d88extractBinary(), d88insertBinary(), d88mapBinary()}) {
        const std::string manifest = manifestOf(program);
        EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
            << program << " has no long-path-aware manifest:\n"
            << manifest;
    }
}
#endif

}  // namespace
