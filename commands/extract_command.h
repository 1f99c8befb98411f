// d88extract: checks its arguments, reads the set's file table, prints one
// line per entry and writes each entry to a file of its own, in FILES or,
// with -d, in the current directory.
#pragma once

class D88Image;

// Runs d88extract with the process arguments (UTF-8) on `image`, from a
// clean state on every call. The current directory is never changed.
// Returns the exit status (commands/shell.h).
int runCommand(int argc, char** argv, D88Image& image);
