// The d88insert command: puts edited entry files back into a set. It writes
// a byte copy of the set in which each entry's bytes (exactly those that
// d88extract reads for it) are replaced by the entry file's bytes, padded
// with zeros to the entry's size, after checking every byte: the new set is
// built in memory, read back with the same reader and table code, and
// written only when the table lists as before and every entry file
// extracts from it as given.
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
