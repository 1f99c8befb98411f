// The d88extract command: checks its arguments, reads the set's file table,
// prints one line per entry and writes each entry to a file of its own.
#pragma once

class D88Image;

// Exit statuses.
constexpr int kExitSuccess = 0;     // the table was processed and all output written
constexpr int kExitFailure = 1;     // usage error, or the image could not be opened
constexpr int kExitOutputLost = 2;  // the table was processed, but some output was lost

// Runs the command with the process arguments (UTF-8) on `image`, from a
// clean state on every call. Returns the exit status.
int runCommand(int argc, char** argv, D88Image& image);

// Prints the line for a set `image` could not open at `path`, as d88extract
// (and d88map, which answers the same way) has always said it.
void reportOpenFailure(const D88Image& image, const char* path);
