/*
 * Entry point of d88map: a command line runs runMap, which prints the map on standard output. A
 * set dropped on the program goes to mapDroppedSet, which writes the map to a file beside the set.
 * Both paths use one shared image.
 */
#include "commands/map_command.h"
#include "commands/shell.h"
#include "image/d88_image.h"

namespace {

// The one reader of the run; its destruction at exit closes the image.
D88Image image;

// The program name is not used, since the map goes to a file rather than to a command line.
int mapDroppedSet(char*, char* setPath, char* where, std::size_t size) {
    static char mapName[4096];
    // The map's path is the set's path with the suffix ".svg".
    nameAfterTheSet(mapName, sizeof mapName, setPath, ".svg");
    // writeMap replaces the map file whole or not at all, and writes its own error line on
    // failure.
    const int status = writeMap(setPath, mapName, image);
    if (status == kExitSuccess) sayWhere(where, size, "The map is", setPath, mapName);
    return status;
}

const ExplorerUse kExplorerUse = {
    "d88map draws a map of a D88 disk set (a .d88 file): where each of its\n"
    "files lies on the disks.\n"
    "\n"
    "To use it, drop a set on d88map.exe: it writes the map beside the set,\n"
    "as NAME.svg, a picture any web browser shows. Or open d88extract.html\n"
    "in a web browser and drop the set there. To run it from a command\n"
    "prompt, see README.txt.\n",
    mapDroppedSet};

}  // namespace

int main(int argc, char** argv) {
    return runProgram(argc, argv, kExplorerUse,
                      [](int count, char** arguments) { return runMap(count, arguments, image); });
}
