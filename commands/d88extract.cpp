/*
 * Entry point of d88extract: runProgram either runs the command line through runCommand or, for a
 * set dropped on the program, calls extractDroppedSet with the text shown to the user. Both paths
 * use the one shared image.
 */
#include "commands/extract_command.h"
#include "commands/shell.h"
#include "image/d88_image.h"

namespace {

// The one reader of the run; its destruction at exit closes the image.
D88Image image;

int extractDroppedSet(char* program, char* setPath, char* where, std::size_t size) {
    // Acts as the command line "program set", with no -d, so files go into FILES, and with argv
    // ending in null as argc 2 expects.
    char* argv[] = {program, setPath, nullptr};
    const int status = runCommand(2, argv, image);
    // Writes into `where`, at most `size` bytes, what the extraction left, whatever the status
    // was.
    sayWhatExtractionLeft(where, size, setPath, status);
    return status;
}

const ExplorerUse kExplorerUse = {
    "d88extract takes the files out of a D88 disk set (a .d88 file).\n"
    "\n"
    "To use it, drop a set on d88extract.exe: it lists the set and writes\n"
    "each of its files into a folder FILES beside the set. Or open\n"
    "d88extract.html in a web browser and drop the set there. To run it\n"
    "from a command prompt, see README.txt.\n",
    extractDroppedSet};

}  // namespace

int main(int argc, char** argv) {
    return runProgram(argc, argv, kExplorerUse, [](int count, char** arguments) {
        return runCommand(count, arguments, image);
    });
}
