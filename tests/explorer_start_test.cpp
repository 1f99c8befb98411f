// Each program started as Explorer starts it on Windows, by a double-click
// or a set dropped on it: in a console of its own, in a working folder that
// Explorer chose. `cmd /c start "" /wait /d FOLDER program args` starts it
// so. It then works beside the set, and what it writes is what the same
// program writes when run from a prompt. Windows only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/shell.h"
#include "platform/platform.h"
#include "tests/support/command_runner.h"
#include "tests/support/d88_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace d88test;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
std::wstring wide(const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], static_cast<int>(out.size()));
    out.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return out;
}

std::wstring windowsPath(const std::string& path) {
    std::wstring out = wide(path);
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

// Starts `program` as Explorer does, in `folder`, and waits for it: its
// exit status, or -1 when it could not be started.
int startAsExplorerDoes(const std::string& program, const std::string& folder,
                        const std::vector<std::string>& args) {
    std::wstring line = L"cmd.exe /c start \"\" /wait /d \"" + windowsPath(folder) + L"\" \"" +
                        windowsPath(program) + L"\"";
    for (const std::string& arg : args) line += L" \"" + windowsPath(arg) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}
#else
int startAsExplorerDoes(const std::string&, const std::string&, const std::vector<std::string>&) {
    return -1;
}
#endif

// Under Wine without a display the console a program gets from `start`
// takes no output: a program that prints rightly ends with status 2 for its
// lost console output. Anything else must be what a prompt's run ends with.
void expectStatusOfAPromptRun(int status, int promptStatus) {
    if (status != 2) {
        EXPECT_EQ(status, promptStatus);
    }
}

// `path` with Windows' separators, as Explorer hands a dropped file over.
std::string asExplorerGivesIt(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif
constexpr const char kOnlyWindows[] =
    "only Windows starts a program in a console of its own for a drop";

// A two-disk set in a folder whose name has spaces and Japanese characters,
// an edited entry file in FILES beside it, and the folder Explorer chose,
// elsewhere.
struct DroppedSet {
    DroppedSet() {
        if (!made) return;
        ExtractSet set = filledSet(2, 6);
        set.setEntry(0, 1, 1, 0, 2);
        set.setEntry(1, 81, 2, 0x10, 1);
        image = set.build();
        writeFile(sets + "/game one.d88", image);
    }
    std::string setPath() const { return asExplorerGivesIt(sets + "/game one.d88"); }
    // The prompt's results, in a folder of their own, for comparison.
    ScratchDir root;
    ScratchDir prompt;
    const std::string sets = root / "my sets \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
    const std::string explorerFolder = root / "chosen by explorer";
    bool made =
        fs::create_directory(fs::u8path(sets)) && fs::create_directory(fs::u8path(explorerFolder));
    Bytes image;
};

TEST(ExplorerStart, DroppedSetIsExtractedIntoFilesBesideIt) {
    if (!kOnWindows) GTEST_SKIP() << kOnlyWindows;
    DroppedSet drop;
    ASSERT_TRUE(drop.made);
    writeFile(drop.prompt / "game one.d88", drop.image);
    const CommandResult prompt = runD88extract(drop.prompt.path(), {"game one.d88"});
    const int status =
        startAsExplorerDoes(d88extractBinary(), drop.explorerFolder, {drop.setPath()});
    expectStatusOfAPromptRun(status, prompt.status);
    EXPECT_TRUE(drop.root.list("chosen by explorer").empty());
    const std::vector<std::string> names = drop.prompt.list("FILES");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(drop.root.list(drop.sets.substr(drop.root.path().size() + 1) + "/FILES"), names);
    for (const std::string& name : names) {
        EXPECT_EQ(readFile(drop.sets + "/FILES/" + name), readFile(drop.prompt / "FILES/" + name))
            << name;
    }
}

TEST(ExplorerStart, DroppedSetTakesItsEditedFilesBackBesideIt) {
    if (!kOnWindows) GTEST_SKIP() << kOnlyWindows;
    DroppedSet drop;
    ASSERT_TRUE(drop.made);
    const Bytes edited(2048, 'e');
    for (const std::string& folder : {drop.sets, drop.prompt.path()}) {
        writeFile(folder + "/game one.d88", drop.image);
        runD88extract(folder, {"game one.d88"});
        writeFile(folder + "/FILES/A00", edited);
    }
    const CommandResult prompt =
        runD88insert(drop.prompt.path(), {"game one.d88", "game one-new.d88"});
    ASSERT_EQ(prompt.status, 0) << prompt.err;
    const int status =
        startAsExplorerDoes(d88insertBinary(), drop.explorerFolder, {drop.setPath()});
    expectStatusOfAPromptRun(status, prompt.status);
    EXPECT_TRUE(drop.root.list("chosen by explorer").empty());
    EXPECT_EQ(readFile(drop.sets + "/game one-new.d88"),
              readFile(drop.prompt / "game one-new.d88"));
    EXPECT_EQ(readFile(drop.setPath()), drop.image);  // the set itself is never changed
}

TEST(ExplorerStart, DroppedSetIsMappedBesideIt) {
    if (!kOnWindows) GTEST_SKIP() << kOnlyWindows;
    DroppedSet drop;
    ASSERT_TRUE(drop.made);
    const CommandResult prompt = runD88map(drop.sets, {drop.setPath()});
    ASSERT_EQ(prompt.status, 0) << prompt.err;
    const int status = startAsExplorerDoes(d88mapBinary(), drop.explorerFolder, {drop.setPath()});
    expectStatusOfAPromptRun(status, prompt.status);
    EXPECT_TRUE(drop.root.list("chosen by explorer").empty());
    const Bytes map = readFile(drop.sets + "/game one.svg");
    // Compared as a whole, but not printed: a map is long.
    EXPECT_TRUE(std::string(map.begin(), map.end()) == prompt.out);
}

// A double-click starts a program with no argument; two files dropped give
// it two. Either way it writes nothing anywhere.
TEST(ExplorerStart, DoubleClickOrTwoDroppedFilesWriteNothing) {
    if (!kOnWindows) GTEST_SKIP() << kOnlyWindows;
    for (const char* program : {d88extractBinary(), d88insertBinary(), d88mapBinary()}) {
        SCOPED_TRACE(program);
        DroppedSet drop;
        ASSERT_TRUE(drop.made);
        writeFile(drop.sets + "/other.d88", drop.image);
        EXPECT_EQ(startAsExplorerDoes(program, drop.explorerFolder, {}), 1);
        EXPECT_EQ(startAsExplorerDoes(program, drop.explorerFolder,
                                      {drop.setPath(), drop.sets + "/other.d88"}),
                  1);
        EXPECT_TRUE(drop.root.list("chosen by explorer").empty());
        EXPECT_EQ(drop.root.list(drop.sets.substr(drop.root.path().size() + 1)),
                  (std::vector<std::string>{"game one.d88", "other.d88"}));
    }
}

// A shortcut may give the set relative to the folder it starts the program
// in: the program still finds it, and works beside it.
TEST(ExplorerStart, SetGivenRelativeToTheStartingFolderIsFound) {
    if (!kOnWindows) GTEST_SKIP() << kOnlyWindows;
    DroppedSet drop;
    ASSERT_TRUE(drop.made);
    const std::string relative =
        "../" + drop.sets.substr(drop.root.path().size() + 1) + "/game one.d88";
    for (const char* program : {d88extractBinary(), d88mapBinary(), d88insertBinary()}) {
        SCOPED_TRACE(program);
        expectStatusOfAPromptRun(startAsExplorerDoes(program, drop.explorerFolder, {relative}), 0);
    }
    EXPECT_TRUE(drop.root.list("chosen by explorer").empty());
    EXPECT_EQ(
        drop.root.list(drop.sets.substr(drop.root.path().size() + 1)),
        (std::vector<std::string>{"FILES", "game one-new.d88", "game one.d88", "game one.svg"}));
}

// The folder is entered from the set's path however it was given; a
// complete path is kept as given (it is what the set's lines and its map
// name), a relative one is made complete.
TEST(ExplorerStart, EnteringTheSetsFolderKeepsAPathThatStillNamesTheSet) {
    ScratchDir root;
    fs::create_directory(fs::u8path(root / "sets"));
    writeFile(root / "sets/game.d88", Bytes{'s'});
    for (const std::string& given : {std::string("sets/game.d88"), root / "sets/game.d88"}) {
        SCOPED_TRACE(given);
        CurrentDirectory inside(root.path());
        int error = -1;
        const char* kept = enterFolderOf(given.c_str(), &error);
        ASSERT_NE(kept, nullptr) << errorText(error);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(fs::equivalent(fs::current_path(), fs::u8path(root / "sets")));
        EXPECT_EQ(readFile(kept), Bytes{'s'});
        if (fs::u8path(given).is_absolute()) {
            EXPECT_EQ(std::string(kept), given);
        } else {
            EXPECT_TRUE(fs::u8path(kept).is_absolute()) << kept;
        }
    }
}

// d88extract's last line names where the entry files went: FILES beside
// the set, or the set's own folder when FILES could not be made there; or
// says in plain words that the set could not be opened.
TEST(ExplorerStart, LastLineOfD88extractSaysWhatItLeft) {
    const struct {
        const char* what;
        bool filesIsAFolder;
        int status;
        const char* line;  // %s: the set's folder
    } cases[] = {
        {"FILES a folder", true, 0, "The entry files are in %sFILES.\n"},
        {"FILES a plain file", false, 0, "The entry files are beside the set, in %s.\n"},
        {"an entry file lost", true, 2, "The entry files are in %sFILES.\n"},
        {"the set not opened", false, 1, "The set could not be opened; nothing was written.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir folder;
        if (c.filesIsAFolder) {
            fs::create_directory(fs::u8path(folder / "FILES"));
        } else {
            writeFile(folder / "FILES", Bytes{'k'});
        }
        const std::string setPath = folder / "game.d88";
        CurrentDirectory inside(folder.path());
        char where[4096];
        sayWhatExtractionLeft(where, sizeof where, setPath.c_str(), c.status);
        char expected[4096];
        std::snprintf(expected, sizeof expected, c.line, (folder.path() + "/").c_str());
        EXPECT_STREQ(where, expected);
    }
}

}  // namespace
