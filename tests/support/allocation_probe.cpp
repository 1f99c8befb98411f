#include "tests/support/allocation_probe.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<bool> counting{false};
std::atomic<int> made{0};
std::atomic<int> failAt{0};

}  // namespace

// The linker sends every call to malloc here, and calls to __real_malloc to
// the real one.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size) {
    if (counting.load()) {
        const int number = made.fetch_add(1) + 1;
        if (number == failAt.load()) return nullptr;
    }
    return __real_malloc(size);
}

namespace d88test {

AllocationProbe::AllocationProbe(int failAtNumber) {
    made = 0;
    failAt = failAtNumber;
    counting = true;
}

AllocationProbe::~AllocationProbe() {
    counting = false;
    failAt = 0;
}

int AllocationProbe::count() const {
    return made.load();
}

void AllocationProbe::restart() {
    made = 0;
}

}  // namespace d88test
