/*
 * Replaces the global operator new and delete in the test executable, so that two thread_local
 * states steer every allocation on the calling thread. The failing flag makes each request throw
 * std::bad_alloc, and the meter counts usable bytes against a limit. The RAII classes only set and
 * reset these states; the replacement functions read them on each call. Sizes come from
 * malloc_usable_size, so a block counts the same amount when taken and when freed.
 */
#include "tests/textnorm/FailingAllocation.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
thread_local bool failing = false;

struct Meter {
    bool on = false;
    std::int64_t held = 0;
    std::int64_t peak = 0;
    std::int64_t limit = 0;
};
thread_local Meter meter;

void* allocate(std::size_t size) {
    if (failing) throw std::bad_alloc();
    // Asking for one byte when size is zero keeps a null return meaning only failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (meter.on) {
        const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
        // The block is freed before throwing, so a request over the limit leaves held and peak
        // unchanged.
        if (meter.held + bytes > meter.limit) {
            std::free(p);
            throw std::bad_alloc();
        }
        meter.held += bytes;
        meter.peak = std::max(meter.peak, meter.held);
    }
    return p;
}

void release(void* p) noexcept {
    // Blocks allocated before the meter started are subtracted too when freed, which is why held
    // can go negative.
    if (meter.on && p != nullptr) meter.held -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

namespace tessaphone::testing {
FailingAllocation::FailingAllocation() { failing = true; }
FailingAllocation::~FailingAllocation() { failing = false; }
// The previous flag is saved and restored, so a Pause outside any FailingAllocation leaves
// allocation working when it ends.
FailingAllocation::Pause::Pause() : previous_(failing) { failing = false; }
FailingAllocation::Pause::~Pause() { failing = previous_; }

AllocationMeter::AllocationMeter(std::int64_t limit) { meter = Meter{true, 0, 0, limit}; }
AllocationMeter::~AllocationMeter() { meter = Meter{}; }
std::int64_t AllocationMeter::held() const { return meter.held; }
std::int64_t AllocationMeter::peak() const { return meter.peak; }
}  // namespace tessaphone::testing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The nothrow forms turn any throw from allocate, failing or over limit, into a null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
