/*
 * Brackets named intervals with debug lines on the "PointsOfInterest" logger. An Interval logs
 * "Begin" when it is made and, when it is destroyed, logs "End" with the elapsed steady-clock
 * milliseconds, so its lifetime sets the measured span.
 */
#include "toolkit/Diarizer/Offline/Utils/DiarizationSignposter.hpp"

#include <cstdio>

namespace tessaphone {

DiarizationSignposter::DiarizationSignposter() : logger_("com.tessaphone.diarization", "PointsOfInterest") {}

DiarizationSignposter::Interval::Interval(const AppLogger& logger, std::string name)
    : logger_(logger), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {
    logger_.debug("Begin " + name_);
}

DiarizationSignposter::Interval::~Interval() {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start_;
    char milliseconds[32];
    // Three decimals, e.g. "12.346".
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", elapsed.count());
    logger_.debug("End " + name_ + " (" + milliseconds + " ms)");
}

}  // namespace tessaphone
