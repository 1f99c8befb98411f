/*
 * Entry point of d88insert: runProgram either passes the command line to runInsert or, for a set
 * dropped on the program, calls insertIntoDroppedSet. Both paths use the same two images,
 * `original` to read the set from its file and `updated` for the new set in memory.
 */
#include "commands/insert_command.h"
#include "commands/shell.h"
#include "image/d88_image.h"

namespace {

// The set as read from its file, and the new set as built in memory.
D88Image original;
D88Image updated;

int insertIntoDroppedSet(char* program, char* setPath, char* where, std::size_t size) {
    static char newName[4096];
    // The new set's path comes from the set's path with the suffix "-new.d88".
    nameAfterTheSet(newName, sizeof newName, setPath, "-new.d88");
    char* argv[] = {program, setPath, newName, nullptr};
    // Three arguments and no -d, so runInsert reads the entry files from FILES.
    const int status = runInsert(3, argv, original, updated);
    // Where the new set is gets reported only after a successful write; runInsert has already
    // written any failure.
    if (status == kExitSuccess) sayWhere(where, size, "The new set is", setPath, newName);
    return status;
}

const ExplorerUse kExplorerUse = {
    "d88insert puts edited files back into a D88 disk set (a .d88 file).\n"
    "\n"
    "To use it, keep the edited files in the folder FILES beside the set,\n"
    "where d88extract.exe wrote them, and drop the set on d88insert.exe:\n"
    "it writes the new set beside the old one, as NAME-new.d88. The set\n"
    "itself is never changed. Or open d88extract.html in a web browser and\n"
    "do the same there. To run it from a command prompt, see README.txt.\n",
    insertIntoDroppedSet};

}  // namespace

int main(int argc, char** argv) {
    return runProgram(argc, argv, kExplorerUse, [](int count, char** arguments) {
        return runInsert(count, arguments, original, updated);
    });
}
