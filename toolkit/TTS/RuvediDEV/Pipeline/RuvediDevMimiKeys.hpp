#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The tensor names of a Mimi decoder: its [1, 1, 1920] audio output and, for each streaming-state
/// input, the output holding its next value. An output named like its input is that input's; the
/// others are matched by shape in canonical state order, each shape's outputs taken by trailing
/// number (names without one last, ties by name).
struct RuvediDevMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };

    class DiscoveryError : public Error {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };
        static DiscoveryError unmatchedStateInput(std::string name, std::vector<int64_t> shape);
        static DiscoveryError missingAudioOutput();
        Kind kind() const { return kind_; }

    private:
        DiscoveryError(Kind kind, std::string message);
        Kind kind_;
    };

    std::string audioOutput;
    std::vector<StatePair> stateMapping;                   ///< in canonical state order
    std::map<std::string, std::vector<int64_t>> stateShapes;  ///< every multi-array input but "latent"

    bool operator==(const RuvediDevMimiKeys&) const = default;

    static const std::array<std::string_view, 24> canonicalStateOrder;

    static RuvediDevMimiKeys discover(const platform::ml::MLModel& from);
    static RuvediDevMimiKeys discover(const platform::ml::MLModelDescription& from);
};

}  // namespace tessaphone
