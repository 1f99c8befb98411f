// Drives every reader operation and the command's own path over one image
// file. Shared by the fuzz target and the regression test that replays what
// fuzzing found, so that both exercise exactly the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens `path`, selects every disk (and one past the last), lists every
// track's sector IDs and reads each listed sector, alone and as the start of
// runs under both sector ranges the command uses.
void workOutReader(const char* path);

// Runs the command on `path` as `d88extract path`, in the current directory.
// Its listing goes to standard output.
void workOutCommand(const char* path);

// Runs the core on `data` held in memory, as the page does: extracts every
// entry, then puts every extracted file back unchanged. False when that is
// refused or gives anything but the same bytes, which would be a fault for
// any input whatever.
bool workOutCore(const std::uint8_t* data, std::size_t size);

// After workOutCommand(): edits a few of the files in FILES as `seed` picks
// (a byte flipped, a file cut short, a file one byte too long), runs
// `d88insert path new.d88` and, when it writes the new set, aborts unless
// every entry file extracts from it as given, zero-padded.
void workOutInsert(const char* path, std::uint32_t seed);
