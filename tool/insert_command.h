// The d88insert command: reads the set into memory (once, at most
// kMaxSetBytes), offers the entry files of FILES (or of the current
// directory) to the insertion, and writes the new set when the insertion
// accepts it, then lists the entries that changed.
#pragma once

#include <cstdint>

class D88Image;

// Exit statuses.
constexpr int kInsertWritten = 0;  // the new set was written
constexpr int kInsertUsage = 1;    // wrong arguments, or the set cannot be opened
constexpr int kInsertRefused = 2;  // the files were refused, or the new set not written

// No set is this large; a larger one is refused rather than held in memory.
constexpr std::uint64_t kMaxSetBytes = 64u * 1024 * 1024;

// Runs the command with the process arguments (UTF-8). `original` reads the
// set from its file, `updated` the new set from memory; neither may hold a
// file yet. Returns the exit status.
int runInsert(int argc, char** argv, D88Image& original, D88Image& updated);
