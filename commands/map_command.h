// d88map: prints the map of a set, an SVG document, on standard output.
//
//   d88map set.d88 > map.svg
#pragma once

class D88Image;

// Runs d88map with the process arguments (UTF-8) on `image`. Returns the
// exit status (commands/shell.h): 0 when the map was written, 1 for wrong
// arguments or a set that cannot be opened, 2 when standard output failed.
int runMap(int argc, char** argv, D88Image& image);

// Draws the map of the set at `setPath` into the file `mapPath`, replaced
// whole or not at all. Returns the exit status as runMap() does; the lines
// for a set that cannot be opened and for a map that cannot be written are
// those of d88map.
int writeMap(const char* setPath, const char* mapPath, D88Image& image);
