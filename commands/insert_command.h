// d88insert: reads the set into memory (once, at most kMaxSetBytes), offers
// the entry files of FILES (or of the current directory) to the insertion,
// and writes the new set when the insertion accepts it, then lists the
// entries that changed.
#pragma once

class D88Image;

// Runs d88insert with the process arguments (UTF-8). `original` reads the
// set from its file, `updated` the new set from memory; neither may hold a
// file yet. Returns the exit status (commands/shell.h): 0 when the new set
// was written; 1 for wrong arguments or a set that cannot be opened; 2 when
// the files were refused or the new set not written.
int runInsert(int argc, char** argv, D88Image& original, D88Image& updated);
