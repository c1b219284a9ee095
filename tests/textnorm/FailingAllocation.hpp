#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaphone::testing {

/// While an object lives, every `operator new` on the calling thread throws std::bad_alloc (the
/// test executable replaces the global allocation functions to make this possible), so a test
/// can show what a call does when memory runs out.
class FailingAllocation {
public:
    FailingAllocation();
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    /// Lets the calling thread allocate again while it lives (for test plumbing such as a log
    /// sink that records what the code under test reports).
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        bool previous_;
    };
};

/// While an object lives, counts the bytes the calling thread holds from `operator new` (as the
/// allocator sizes its blocks), from zero when the object began: what is held now and the most
/// held at once. An allocation that would take the count past `limit` throws std::bad_alloc, so
/// a test of a call that takes too much memory fails without taking it. Meters do not nest.
class AllocationMeter {
public:
    explicit AllocationMeter(std::int64_t limit = INT64_MAX);
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    /// Bytes held now (negative when more was freed than allocated since the start).
    std::int64_t held() const;
    /// The most bytes held at once.
    std::int64_t peak() const;
};

}  // namespace tessaphone::testing
