// The reader's memory: plain arrays taken from std::malloc and given back to
// std::free when their owner lets go. Not operator new: nothing else in
// d88extract calls into the C++ run-time library, so the command need not
// load it at all and starts faster; and the arrays need no construction.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>

struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};

template <typename T>
using MallocArray = std::unique_ptr<T[], FreeMemory>;

// `count` uninitialized elements; null when the memory cannot be had.
template <typename T>
MallocArray<T> mallocArray(std::size_t count) {
    static_assert(std::is_trivial<T>::value, "only for arrays that need no construction");
    return MallocArray<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}
