// Runs a function on a thread of its own with a stack of a given size:
// std::thread cannot choose one, and Windows gives a thread 1 MiB unless told
// otherwise, so that is where a local variable must fit.
#pragma once

#include <cstddef>

namespace d88test {

// Runs run(argument) on a new thread with `stackBytes` of stack and waits for
// it; false when no such thread could be started.
bool runOnStackOf(std::size_t stackBytes, void (*run)(void*), void* argument);

}  // namespace d88test
