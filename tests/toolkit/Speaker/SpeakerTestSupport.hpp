#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/log/LogSink.hpp"
#include "platform/sys/Uuid.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/Speaker/RawEmbedding.hpp"

namespace tessaphone::testing {

/// The unit vector along `axis` in `dimension` values.
inline std::vector<float> axisVector(size_t axis, size_t dimension = 256) {
    std::vector<float> vector(dimension, 0.0f);
    vector.at(axis) = 1;
    return vector;
}

/// cos(angle) e_a + sin(angle) e_b.
inline std::vector<float> between(size_t a, size_t b, double angle, size_t dimension = 256) {
    std::vector<float> vector(dimension, 0.0f);
    vector.at(a) = static_cast<float>(std::cos(angle));
    vector.at(b) = static_cast<float>(std::sin(angle));
    return vector;
}

/// A raw embedding along `axis`, stamped `secondsAgo` before now.
inline RawEmbedding rawAlong(size_t axis, double secondsAgo, size_t dimension = 256) {
    return RawEmbedding(platform::sys::makeUuidString(), axisVector(axis, dimension),
                        std::chrono::system_clock::now() -
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(secondsAgo)));
}

/// Records every log line of the test.
class LoggedTest : public ::testing::Test {
protected:
    std::vector<std::string> messages() const { return sink_.messages(); }
    bool logged(const std::string& fragment) const { return sink_.logged(fragment); }

    RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};
};

}  // namespace tessaphone::testing
