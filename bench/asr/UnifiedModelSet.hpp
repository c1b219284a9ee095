#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"

namespace tessaphone::bench {

/// Shapes of the full-size unified model set beside the encoder.
constexpr int64_t kUnifiedHidden = 640;
constexpr int64_t kUnifiedLayers = 2;
constexpr int64_t kUnifiedClasses = 1025;  // 1024 pieces and the blank

/// Writes a full-size unified model set into `folder`: the conformer encoder of `size` (int8) as
/// `encoderFile`, given the unified encoder's features ("mel", "mel_length" in; "encoder"
/// [1, width, frames] and "encoder_length" = ceil(mel_length / 8) out); the prediction network (a
/// two-layer LSTM of width 640 over a 1025-entry embedding); the joint (encoder and decoder frames
/// projected to 640, added, relu, 1025 classes, blank bias raised so that every frame ends on
/// blank); and a vocabulary. Random weights from fixed seeds.
void writeFullSizeUnifiedModelSet(const std::filesystem::path& folder, const std::string& encoderFile,
                                  const tessaphone::testing::ConformerSize& size);

/// MIL statements of the full-size prediction network: the int32 [1, 1] input `token` through a
/// 1025-entry embedding and a two-layer LSTM of width 640 (states "h_in"/"c_in" [2, 1, 640]) to
/// `output` fp32 [1, 640, 1] and "h_out"/"c_out". Weights go into `writer`.
std::string writeLstmDecoderStatements(tessaphone::testing::MlBundleWriter& writer, std::mt19937& random,
                                       const std::string& token, const std::string& output);

/// MIL statements of the full-size joint: `encoder` [1, 1024, 1] and `decoder` [1, 640, 1] projected
/// to 640, added, relu, to "logits" fp32 [1, 1025], the blank (1024) winning every frame.
std::string writeJointLogitsStatements(tessaphone::testing::MlBundleWriter& writer, std::mt19937& random,
                                       const std::string& encoder, const std::string& decoder);

/// Writes the int8 conformer of one streaming chunk (`frames` encoder frames from `melFrames` mel frames)
/// into `bundle` and turns it into a streaming encoder: the conformer's [1, frames, 1024] output becomes
/// "encoded_frames", followed by `tail` (statements over it); the program's parameters become
/// `parameters` and its results `results`. The caller writes the bundle's metadata.
void writeStreamingConformerEncoder(const std::filesystem::path& bundle, int frames, int melFrames,
                                    const std::string& parameters, const std::string& tail,
                                    const std::string& results);

/// 60 s of 16 kHz tone speech (100 bursts of an eight-word alphabet, then silence) to transcribe.
std::vector<float> sixtySecondsOfToneSpeech();

/// The processor's model name from /proc/cpuinfo.
std::string processorName();

/// The machine's 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string loadAverages();

}  // namespace tessaphone::bench
