#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace tessaphone {

/// The version-3 vocoder's harmonic excitation on the CPU: an F0 curve (two values per acoustic frame)
/// to a 24 kHz harmonic source of nine mixed harmonics, then to its short-time spectrum (11 bins, 20
/// taps, hop 5) as magnitudes and phases. The numbers come from "native-source.json". Immutable.
class DuvozaVirV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights;  // 9
        float linearBias = 0;
        std::vector<float> realBasis;  // 11 x 20, row-major
        std::vector<float> imagBasis;  // 11 x 20
    };

    /// Throws the read and JSON errors, or DuvozaVirV3Error invalidInput("Invalid native source parameters").
    explicit DuvozaVirV3NativeSource(const std::filesystem::path& parametersURL);
    /// The same checks on given parameters.
    explicit DuvozaVirV3NativeSource(Parameters parameters);

    const Parameters& parameters() const { return *parameters_; }

    /// 300 samples per F0 value, in [-1, 1]. Throws invalidInput("Expected 1...4000 finite F0 frames").
    std::vector<float> waveform(std::span<const float> f0) const;
    /// 22 x F (F = m / 5 + 1), row-major: magnitudes of bins 0..10, then their phases. Throws
    /// invalidInput("Expected finite nonempty waveform").
    std::vector<float> spectrum(std::span<const float> waveform) const;

private:
    std::shared_ptr<const Parameters> parameters_;
};

}  // namespace tessaphone
