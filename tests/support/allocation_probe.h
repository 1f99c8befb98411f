// Counts the blocks the test program takes from malloc, and can make one of
// them fail: what shows how much the reader allocates, and what it does when
// memory runs out. The test program is linked with malloc wrapped
// (-Wl,--wrap=malloc), which covers every call compiled into it, the
// reader's included; nothing else is linked that way.
#pragma once

namespace d88test {

class AllocationProbe {
  public:
    // Counts from now until destruction; when `failAt` is positive, the
    // failAt-th allocation from now on fails (malloc returns null). One
    // probe at a time.
    explicit AllocationProbe(int failAt = 0);
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // Allocations since construction or the last restart(), failed ones included.
    int count() const;
    void restart();
};

}  // namespace d88test
