#pragma once

#include <sys/resource.h>

#include <cstdint>

/// Page faults of a step loop, for `<engine>_step_page_faults` figures. A step that takes fresh memory
/// from the system (a large allocation the C library maps anew, a buffer grown, storage cleared) pays
/// a fault per page it first touches; a steady step that reuses its buffers takes none.
namespace tessaphone::bench {

/// Minor page faults the process (every thread) has taken so far, from getrusage.
inline int64_t minorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_minflt);
}

/// Counts the faults of the steps of a loop after its first `warmUpSteps`:
///
///     StepPageFaults faults(10);
///     for (...) { faults.step(); runOneStep(); }
///     faults.finish();
///     state.counters["page_faults_per_step"] = faults.perStep();
///
/// Counts add up over several loops (each begins with its own warm-up).
class StepPageFaults {
public:
    explicit StepPageFaults(int64_t warmUpSteps) : warmUp_(warmUpSteps) {}

    /// Call at the start of each step of the loop.
    void step() {
        if (stepInLoop_ == warmUp_) start_ = minorPageFaults();
        if (stepInLoop_ >= warmUp_) ++counted_;
        ++stepInLoop_;
    }

    /// Call when the loop ends: closes the loop's count.
    void finish() {
        if (stepInLoop_ > warmUp_) faults_ += minorPageFaults() - start_;
        stepInLoop_ = 0;
    }

    /// Faults per counted step (0 when no step was counted).
    double perStep() const {
        return counted_ > 0 ? static_cast<double>(faults_) / static_cast<double>(counted_) : 0.0;
    }

private:
    int64_t warmUp_;
    int64_t stepInLoop_ = 0;
    int64_t start_ = 0;
    int64_t faults_ = 0;
    int64_t counted_ = 0;
};

}  // namespace tessaphone::bench
