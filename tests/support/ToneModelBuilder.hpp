#pragma once

// The building steps every family's tone model writer shares (ToneModelGenerator+<Family>.cpp): MIL
// statement text, blob constants, random stand-in layers, small files and edits of a bundle's
// "metadata.json". A family's file brings them in at file scope (`using namespace
// tessaphone::testing::tonebuild;`), so that a helper of the same name the family keeps in its own
// namespace wins, and holds only its own names, shapes and networks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace tessaphone::testing::tonebuild {

// MIL text.

/// "[1, 128, 1501]" (sizes or values as they are).
std::string shapeText(const std::vector<int64_t>& shape);
/// "tensor<type, [1, 2]>"; a negative size is flexible ("?").
std::string tensor(const std::string& type, const std::vector<int64_t>& shape);
std::string fp32(const std::vector<int64_t>& shape);
std::string fp16(const std::vector<int64_t>& shape);
std::string int32(const std::vector<int64_t>& shape);
/// An int32 vector literal: "tensor<int32, [3]>([0, 1, 2])".
std::string ints(const std::vector<int64_t>& values);
/// A hexadecimal float literal ("0x1.8p+1").
std::string number(double value);
/// "cast(dtype = string("dtype"), x = x)".
std::string castTo(const std::string& dtype, const std::string& x);
std::string sliceOf(const std::vector<int64_t>& begin, const std::vector<int64_t>& end, const std::string& x);
std::string reshapeTo(const std::vector<int64_t>& shape, const std::string& x);
/// The sum over axes 0 and 1, kept.
std::string sumAll(const std::string& x);

/// `type name = call[name = "name"];` (with its indent and line end), returned or appended.
std::string statement(const std::string& type, const std::string& name, const std::string& call);
void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call);
/// Appends the frames where each of the first `width` bands of `input` [1, ?, ≥ width] comes on, each
/// statement [1, ?, width]: "bands"; `level` = sigmoid((bands − threshold) · slope); "rise" = `level`
/// less its frame before (nothing before the first); "onset" = the rise where positive.
void appendBandOnsets(std::string& s, const std::string& input, const std::string& width, const std::string& level,
                      double threshold, double slope);
/// Appends an fp32 blob constant of `type` holding `values`.
void constant(std::string& s, MlBundleWriter& writer, const std::string& type, const std::string& name,
              std::span<const float> values);
/// Appends fp32 `name` of `shape` = x × y (or x × yᵀ).
void appendMatmul(std::string& s, const std::vector<int64_t>& shape, const std::string& name, const std::string& x,
                  const std::string& y, bool transposeY = false);
/// Appends `name` = fp32 [count] holding 0, 1, ..., count - 1 (through int32 `name` + "_i").
void lanes(std::string& s, const std::string& name, int64_t count);
/// Appends `name` = fp32 one-hot [n] of where range(n) equals the fp32 [1] value `at`.
void oneHot(std::string& s, const std::string& name, int64_t n, const std::string& at);

// Files.

/// Writes `content` to `path`, making its folder.
void writeFile(const std::filesystem::path& path, const std::string& content);
/// The values as little-endian float16 bytes.
std::string float16Bytes(const std::vector<float>& values);

// Metadata.

/// Reads a bundle's "metadata.json", lets `edit` change it and writes it back (two-space indent).
void editMetadata(const std::filesystem::path& bundle, const std::function<void(nlohmann::ordered_json&)>& edit);
/// Marks the input `input` flexible, setting its `key` ("shapeRange", "enumeratedShapes") to `value`.
void markInputFlexible(const std::filesystem::path& bundle, const std::string& input, const std::string& key,
                       const std::string& value);
/// Marks each named input flexible with its "shapeRange".
void setShapeRanges(const std::filesystem::path& bundle, const std::vector<std::pair<std::string, std::string>>& ranges);
/// `writeMinimalMlMetadata` with each input that has a range ("[[1, 1], [1, 512]]") flexible within it.
void writeRangedMetadata(const std::filesystem::path& bundle,
                         const std::vector<std::pair<MlFeature, std::string>>& inputs,
                         const std::vector<MlFeature>& outputs);
/// `writeMinimalMlMetadata` plus creator-defined entries.
void writeFeatureMetadata(const std::filesystem::path& bundle, const std::vector<MlFeature>& inputs,
                          const std::vector<MlFeature>& outputs,
                          const std::vector<std::pair<std::string, std::string>>& userDefined);

// Tone reading.

/// The pieces that frame pitches speak, each token sounding for three frames (silent frames, pitch 0,
/// are skipped): pitch 200 + 25 id Hz + `shift` is piece `id` of `list`, any other pitch "?".
std::vector<std::string> piecesOfPitches(const std::vector<float>& pitches, const std::vector<std::string>& list,
                                         float shift);
/// The pieces as words: word markers removed, lone markers dropped.
std::vector<std::string> wordsOfPieces(const std::vector<std::string>& pieces);

// Folders.

/// A temporary folder that `write` fills, kept for the whole process by the caller's static.
std::unique_ptr<TemporaryDirectory> writtenTemporaryFolder(const std::function<void(const std::filesystem::path&)>& write);

// Layers.

/// The statements of one bundle's program with seeded random weights, for stand-ins of realistic
/// cost; a family derives its own layers from it.
class RandomLayers {
public:
    RandomLayers(const std::filesystem::path& bundle, uint32_t seed) : bundle_(bundle), writer_(bundle), random_(seed) {}

    /// A constant of normal random values of deviation 1/sqrt(fanIn) (or `fill` everywhere when given).
    std::string weight(const std::string& name, const std::vector<int64_t>& shape, int64_t fanIn,
                       std::optional<float> fill = std::nullopt);
    /// A constant holding `values`.
    std::string weight(const std::string& name, const std::vector<int64_t>& shape, const std::vector<float>& values);
    /// `type name = call`; returns the name.
    std::string op(const std::string& type, const std::string& name, const std::string& call);
    /// conv1d ("same" padding, bias 0) cin -> cout over `length` frames ("?" when flexible), then leaky
    /// ReLU unless `linear`.
    std::string conv(const std::string& x, const std::string& name, int64_t cin, int64_t cout, int64_t k,
                     const std::string& length, bool linear = false);
    /// Writes the program of one function "main" and the bundle marker.
    void finish(const std::string& parameters, const std::string& results);

protected:
    std::filesystem::path bundle_;
    MlBundleWriter writer_;
    std::string s_;
    std::mt19937 random_;
};

// Stand-in weights.

/// Uniform random fp32 weights scaled by 1 / sqrt(rows) from a linear congruential sequence, written
/// as blob constants.
struct UniformWeights {
    MlBundleWriter& writer;
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    /// Whether `project` stores its weights as float16, as the converted bundles of a family with
    /// float16 weights ship them (a benchmark's stand-in then reads what the real model reads).
    bool float16 = false;

    /// Appends the constant `name` [rows, cols]; returns the name.
    std::string add(std::string& s, const std::string& name, int64_t rows, int64_t cols);
    /// Appends fp32 `name` of `shape` = x · W for a new weight W [in, out] called `weightName`, drawn as
    /// `add` draws it: a matmul with the fp32 constant, or, when `float16`, a linear layer over W
    /// stored transposed as fp16 [out, in] (the values rounded to float16).
    void project(std::string& s, const std::vector<int64_t>& shape, const std::string& name, const std::string& x,
                 const std::string& weightName, int64_t in, int64_t out);
};

/// `count` values drawn from a normal distribution of deviation `scale`.
std::vector<float> normalWeights(std::mt19937& random, size_t count, float scale);

}  // namespace tessaphone::testing::tonebuild
