#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ConformerWriter.hpp"

namespace tessaphone::bench {

/// One seeded conformer in every form the peer benchmark runs, kept in a cache folder: compiled
/// bundles with fp16 and int8 weights (tests/support/ConformerWriter), the same network as ONNX
/// models (fp32.onnx, int8.onnx with DequantizeLinear, dynamic_int8.onnx; written by
/// bench/ml/peer/mil_to_onnx.py from the int8 bundle), and one seeded input.
///
/// The large model takes a while to write, so the files are kept under `cacheRoot` in a folder
/// named after `label` and a digest of what makes them: the sizes, the seed, and the sources of
/// the bundle writer and the converter. A folder of the same label with another digest is removed
/// when a new one is made. Every step writes beside its destination and renames when complete, so
/// an interrupted run leaves nothing that looks finished.
struct PeerModelSet {
    std::string label;
    tessaphone::testing::ConformerSize size;
    std::filesystem::path folder;
    std::filesystem::path float16Bundle;
    std::filesystem::path int8Bundle;
    std::filesystem::path input;  ///< raw float32 of inputShape: a seeded normal mel spectrogram
    std::vector<int64_t> inputShape;
    uint64_t float16WeightBytes = 0;
    uint64_t int8WeightBytes = 0;
    double flops = 0;  ///< matrix products and convolutions of one prediction, 2·m·n·k each
    /// The folder of the ONNX models, or empty when they could not be made (then `onnxProblem`
    /// says why).
    std::filesystem::path onnxFolder;
    std::string onnxProblem;

    /// Finds the set in the cache or makes it. `python` runs the converter (a Python with the
    /// onnx and numpy packages); when it is empty only the bundles and the input are made.
    static PeerModelSet prepare(const std::string& label, const tessaphone::testing::ConformerSize& size,
                                const std::filesystem::path& cacheRoot, const std::filesystem::path& python);
};

}  // namespace tessaphone::bench
