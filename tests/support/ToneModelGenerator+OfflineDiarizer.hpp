#pragma once

// The offline diarizer (ToneModelGenerator+OfflineDiarizer.cpp).
//
// Speaker k is band 3k of the tone alphabet (`offlineSpeakerFrequency`; up to a third of its size): a quiet pilot all the
// time and a loud tone during its turns (`synthesizeOfflineSpeakerTurns`, overlaps allowed). Every
// network measures each band's level on the filter-bank grid (400-sample Hann window every 160
// samples, no padding: 998 frames per 160,000-sample window) as ln(power + 1e-6) minus a threshold
// halfway (in log power) between the pilot alone and a turn, so a band reads about +3 during its
// speaker's turns, about -3 on the pilot and about -17 in digital silence:
//   "Segmentation.mlmodelc": "audio" [n, 1, 160000] (n from 1 to 32) -> "segments" [n, 589, 7]:
//     the levels averaged onto 589 frames (each frame takes the filter-bank frames centred in it),
//     a_k = sigmoid(3 × level), slot j = clip(Σ a_k over k ≡ j mod 3), class scores = the log
//     probabilities of the powerset classes {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2} from independent
//     slots. So a frame's winning class is the set of slots whose speaker is in a turn (keep two
//     speakers of one slot more than a window apart).
//   "FBank.mlmodelc": "audio" [1, 1, 160000] -> "fbank_features" [1, 1, 80, 998]: row k holds band
//     k's level, the other rows 0.
//   "Embedding.mlmodelc": "fbank_features" [1, 1, 80, 998], "weights" [1, 589] -> "embedding"
//     [1, 256]: each filter-bank frame takes the weight of the segmentation frame its centre lies in;
//     e = Σ_k max(0, weighted mean of row k - 0.25) u_k, normalised (the margin keeps quiet bands at 0
//     when the extractor recentres a zero-padded window). A mask over one speaker's clean turn
//     therefore embeds to u_k (`offlineSpeakerVector`).
//   "PldaRho.mlmodelc": "embeddings" [N, 256] (N from 1 to 32) -> "rho" [N, rhoDimension]: the fixed
//     matrix `offlinePldaMatrix` (`offlinePldaRho` computes it for 128).
//   "plda-parameters.json": `tensors.psi.data_base64` holds `offlinePldaPsi()` (0.5 + i / 256).

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

inline constexpr int64_t offlineToneWindowSamples = 160000;
inline constexpr int64_t offlineToneFbankFrames = 998;
inline constexpr int64_t offlineToneSegmentationFrames = 589;

struct OfflineDiarizerToneOptions {
    size_t speakers = 4;
    float pilotAmplitude = 0.01f;
    float turnAmplitude = 0.2f;
    /// "segments" as 16-bit floats.
    bool segmentationFloat16 = false;
    /// The segmentation returns only its first windows, this many, whatever it was given.
    std::optional<int64_t> segmentationWindowsOut;
    /// Values per "rho" row.
    int64_t rhoDimension = 128;
    /// The fewest embeddings PldaRho takes at once (more than 1 refuses the transform's warm-up).
    int64_t pldaMinimumBatch = 1;
};

double offlineSpeakerFrequency(size_t speaker);
/// u_k: 0.6 and 0.8 at positions 5 + 37 k and 6 + 37 k.
std::vector<float> offlineSpeakerVector(size_t speaker);
/// The PldaRho map, rows × 256, row-major: 4 cos(0.37 (i + 1)(j + 1)), large enough that VBx
/// keeps the four speakers apart.
std::vector<float> offlinePldaMatrix(int64_t rhoDimension);
/// The 128-value PLDA projection of an embedding, in 64-bit arithmetic.
std::vector<double> offlinePldaRho(std::span<const float> embedding);
/// 128 values 0.5 + i / 256.
std::vector<float> offlinePldaPsi();
/// "plda-parameters.json" with `psi` as little-endian 32-bit floats in Base64.
std::string offlinePldaParametersJson(std::span<const float> psi);
/// The segmentation frame (of 589 over 10 s) a time into its window falls in.
int64_t offlineToneSegmentationFrame(double secondsIntoWindow);

/// `totalSeconds` of 16 kHz audio: every speaker's pilot, plus its turns (20 ms raised-cosine edges).
std::vector<float> synthesizeOfflineSpeakerTurns(const std::vector<SpeakerBurst>& turns, double totalSeconds,
                                                 const OfflineDiarizerToneOptions& options = {});

void writeOfflineSegmentationToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
void writeOfflineFbankToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
void writeOfflineEmbeddingToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
void writeOfflinePldaRhoToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
/// A segmentation stand-in whose class scores are its input: "audio" [n, 1, frames × classCount] ->
/// "segments" [n, frames, classCount] (the samples of each window, row after row), or [frames,
/// classCount] for one window with `singleWindow`. Honours `segmentationFloat16` and
/// `segmentationWindowsOut`. Run it with windows of frames × classCount samples.
void writeOfflineScoresSegmentationModel(const std::filesystem::path& bundle, int64_t frames, int64_t classCount,
                                         const OfflineDiarizerToneOptions& options = {}, bool singleWindow = false);
/// The four bundles and "plda-parameters.json" into `folder`.
void writeOfflineDiarizerToneModelSet(const std::filesystem::path& folder, const OfflineDiarizerToneOptions& options = {});

}  // namespace tessaphone::testing
