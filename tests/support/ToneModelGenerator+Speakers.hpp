#pragma once

// Speakers: the segmentation diarizer's and the CAM++ embedder's model sets
// (ToneModelGenerator+Speakers.cpp).
//
// Each speaker is one pure tone (`speakerToneFrequency`) and owns a known unit vector: u_k of 256
// values for the diarizer (one-hot, except that a configured "similar" speaker b gets
// 0.5 u_a + (√3/2) e_b, at cosine 0.5 from its partner a) and v_k of 192 values for CAM++ (one-hot).
// The networks measure each tone's energy per frame with a strided front end (rectangular window of
// 991 samples, hop 270, padded by 495 samples in front so that frame t is centred on sample 270 t):
//   segmentation ("pyannote_segmentation.mlmodelc": "audio" [1, 1, 160000] -> "segments"
//     [1, 589, 7]): a band is on in a frame when its tone fills more than half the window
//     (sigmoid of the log energy against a quarter of a full burst's); slot s is on when a band of
//     its group (speakers s, s + 3, ...) is; class score = Σ over the class's slots of
//     (slot activity − 0.5), so the arg-max class is exactly the set of active slots.
//   embedding ("wespeaker_v2.mlmodelc": "waveform" [3, 160000], "mask" [3, 589] -> "embedding"
//     [3, 256]): row i = 5 × Σ_k (band k's share of row i's masked energy) × u_k.
//   CAM++ ("CamPlusPreprocessor.mlmodelc": flexible "waveform" [1, N ≥ 991] -> "features" [1, K],
//     the bands' energies over the whole input; "CamPlusPlus.mlmodelc": "feats" [1, K] ->
//     "embedding" [1, 192] = Σ_k share_k · v_k).
// So a recording of bursts diarizes into one speaker per tone, with segments within a frame of the
// bursts; two equal tones at once embed (CAM++) as (v_a + v_b)/√2.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct SpeakerToneOptions {
    size_t speakers = 6;
    /// A speaker pair (a, b) whose diarizer vectors lie at cosine 0.5.
    std::optional<std::pair<size_t, size_t>> similarPair;
    /// The burst amplitude the segmentation's threshold is set for.
    float burstAmplitude = 0.3f;
};

/// 500 Hz + 375 Hz × speaker.
double speakerToneFrequency(size_t speaker);
/// u_k (256 values, unit length).
std::vector<float> speakerToneVector(const SpeakerToneOptions& options, size_t speaker);
/// v_k (192 values, one-hot).
std::vector<float> campPlusToneVector(size_t speaker);

struct SpeakerBurst {
    size_t speaker = 0;
    double startSeconds = 0;
    double endSeconds = 0;
};

/// `totalSeconds` of 16 kHz audio: silence with each burst's tone at `amplitude` (2 ms ramps).
std::vector<float> synthesizeSpeakerBursts(const std::vector<SpeakerBurst>& bursts, double totalSeconds,
                                           float amplitude = 0.3f);

/// Writes "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" into `folder`.
void writeDiarizerToneModelSet(const std::filesystem::path& folder, const SpeakerToneOptions& options = {});
/// Writes "CamPlusPreprocessor.mlmodelc" and "CamPlusPlus.mlmodelc" into `folder`.
void writeCampPlusToneModelSet(const std::filesystem::path& folder, const SpeakerToneOptions& options = {});

}  // namespace tessaphone::testing
