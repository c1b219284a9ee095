#pragma once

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

}  // namespace tessaphone::testing
