#pragma once

#include <chrono>
#include <string>

#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Marks the offline clustering steps as intervals: a debug line when a step begins and one with
/// its duration when it ends, under the subsystem "com.tessaphone.diarization" and the category
/// "PointsOfInterest" (the platform has no signposts of its own).
class DiarizationSignposter {
public:
    class Interval {
    public:
        Interval(const AppLogger& logger, std::string name);
        ~Interval();
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;

    private:
        const AppLogger& logger_;
        std::string name_;
        std::chrono::steady_clock::time_point start_;
    };

    DiarizationSignposter();

    /// Open until the returned value is destroyed.
    Interval beginInterval(std::string name) const { return Interval(logger_, std::move(name)); }

private:
    AppLogger logger_;
};

}  // namespace tessaphone
