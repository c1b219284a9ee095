#pragma once

// Helpers shared by the end-to-end diarizers' tone model writers (ToneModelGenerator+LSEEND.cpp,
// ToneModelGenerator+Nemotron3Diarizer.cpp); not part of the generator's interface.

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing::eend {

using tonebuild::fp32;
using tonebuild::int32;
using tonebuild::normalWeights;
using tonebuild::number;
using tonebuild::shapeText;
using tonebuild::writeFeatureMetadata;

/// MIL statements of one function, with weights going into the bundle writer.
struct Mil {
    MlBundleWriter& writer;
    std::string text;

    /// `type name = operation[name = "name"];`
    void add(const std::string& type, const std::string& name, const std::string& operation);
    void constant(const std::string& name, const std::vector<int64_t>& shape, std::span<const float> values);
    void constantInt(const std::string& name, const std::vector<int64_t>& shape, std::span<const int32_t> values);
    std::string slice(const std::string& type, const std::string& name, const std::string& x,
                      const std::vector<int64_t>& begin, const std::vector<int64_t>& end);
    std::string matmul(const std::string& type, const std::string& name, const std::string& x, const std::string& y);
    std::string transpose(const std::string& type, const std::string& name, const std::string& x,
                          const std::vector<int64_t>& perm);
    std::string reshape(const std::string& name, const std::string& x, const std::vector<int64_t>& shape);
    std::string concat(const std::string& type, const std::string& name, int64_t axis,
                       const std::vector<std::string>& values);
    std::string activity(const std::string& type, const std::string& name, const std::string& x,
                         const std::string& theta, float alpha);
    /// A dense layer [rows, in] -> [rows, out] with random weights (scale 1/sqrt(in)) and zero bias.
    std::string linear(std::mt19937& random, const std::string& name, const std::string& x, int64_t rows, int64_t in,
                       int64_t out);
    /// A transformer block of stand-in weights over `rows` rows of `width`: single-head attention of
    /// the rows of `input` added to `residual`, then a ReLU feed-forward of `ffn` (its activation named
    /// `prefix` + `activation`) added again; returns `prefix` + "_out".
    std::string block(std::mt19937& random, const std::string& prefix, const std::string& input,
                      const std::string& residual, int64_t rows, int64_t width, int64_t ffn,
                      const std::string& activation);
};

}  // namespace tessaphone::testing::eend
