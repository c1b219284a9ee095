/*
 * Checks the value types that configure the RuvediDEV models: the language enum's raw strings,
 * repository subdirectories and layer counts; the placement enum's raw strings; how per-model
 * compute units resolve against a placement; equality and hashing of those units; compute-unit
 * labels; and the error type's messages. Every test calls free functions and static factories
 * directly. Most drive a table of cases, so a changed string, default or enum order fails with the
 * raw value or case index attached.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevComputeUnits.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevLanguage.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevModelPlacement.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLComputeUnits;

// The table must follow the order allCases returns, so a new language goes in at the same position
// as in the enum.
TEST(RuvediDevTypesTests, LanguagePacks) {
    struct Case {
        RuvediDevLanguage language;
        const char* raw;
        int64_t layers;
    };
    const std::vector<Case> cases = {
        {RuvediDevLanguage::english, "english", 6},
        {RuvediDevLanguage::french24L, "french_24l", 24},
        {RuvediDevLanguage::german, "german", 6},
        {RuvediDevLanguage::german24L, "german_24l", 24},
        {RuvediDevLanguage::italian, "italian", 6},
        {RuvediDevLanguage::italian24L, "italian_24l", 24},
        {RuvediDevLanguage::portuguese, "portuguese", 6},
        {RuvediDevLanguage::portuguese24L, "portuguese_24l", 24},
        {RuvediDevLanguage::spanish, "spanish", 6},
        {RuvediDevLanguage::spanish24L, "spanish_24l", 24},
    };
    const auto all = platform::allCases<RuvediDevLanguage>();
    // ASSERT rather than EXPECT, so the loop never indexes all[i] past its end when the counts
    // differ.
    ASSERT_EQ(all.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(all[i], c.language) << c.raw;
        EXPECT_EQ(rawValue(c.language), c.raw);
        // For example, french24L must map to "v2.1/french_24l".
        EXPECT_EQ(repoSubdirectory(c.language), std::string("v2.1/") + c.raw);
        EXPECT_EQ(transformerLayers(c.language), c.layers) << c.raw;
        EXPECT_EQ(platform::fromRawValue<RuvediDevLanguage>(c.raw), c.language);
    }
    // Parsing is exact: wrong case, a trailing space, the empty string, the enum identifier
    // spelling and a full subdirectory path all give nullopt. "french" is rejected because the
    // table has only a 24-layer French pack.
    for (const char* rejected : {"french", "English", "english ", "", "german24L", "v2.1/english"}) {
        EXPECT_EQ(platform::fromRawValue<RuvediDevLanguage>(rejected), std::nullopt) << rejected;
    }
}

TEST(RuvediDevTypesTests, PlacementRawValues) {
    // Raw values are the hyphenated strings, not the enum identifiers, which is why "aneState" and
    // upper-case "GPU" fail below.
    EXPECT_EQ(platform::fromRawValue<RuvediDevModelPlacement>("ane-state"), RuvediDevModelPlacement::aneState);
    EXPECT_EQ(platform::fromRawValue<RuvediDevModelPlacement>("gpu"), RuvediDevModelPlacement::gpu);
    EXPECT_EQ(platform::fromRawValue<RuvediDevModelPlacement>("ane"), RuvediDevModelPlacement::ane);
    EXPECT_EQ(platform::fromRawValue<RuvediDevModelPlacement>("aneState"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<RuvediDevModelPlacement>("GPU"), std::nullopt);
}

TEST(RuvediDevTypesTests, ComputeUnitsResolvePerPlacement) {
    using Resolved = RuvediDevComputeUnits::Resolved;
    // Each expected Resolved is four compute units in brace order.
    struct Case {
        RuvediDevComputeUnits units;
        RuvediDevModelPlacement placement;
        Resolved expected;
    };
    const auto all = MLComputeUnits::all;
    const auto ane = MLComputeUnits::cpuAndNeuralEngine;
    const auto gpu = MLComputeUnits::cpuAndGPU;
    const auto cpu = MLComputeUnits::cpuOnly;
    // Default-constructed units with two fields overridden; the rest keep their defaults.
    RuvediDevComputeUnits partial;
    partial.flowLM = cpu;
    partial.mimiDecoder = gpu;
    // Default units send the second slot to the neural engine only for the ane placement, leave
    // the fourth on cpuOnly, and use all elsewhere. In partial, the explicit flowLM=cpu and
    // mimiDecoder=gpu win over the placement, giving {all, cpu, all, gpu}. uniform ignores the
    // placement entirely.
    const std::vector<Case> cases = {
        {RuvediDevComputeUnits::defaultUnits(), RuvediDevModelPlacement::ane, {all, ane, all, cpu}},
        {RuvediDevComputeUnits::defaultUnits(), RuvediDevModelPlacement::gpu, {all, all, all, cpu}},
        {RuvediDevComputeUnits::defaultUnits(), RuvediDevModelPlacement::aneState, {all, all, all, cpu}},
        {RuvediDevComputeUnits::avoidNeuralEngine(), RuvediDevModelPlacement::ane, {gpu, gpu, gpu, cpu}},
        {RuvediDevComputeUnits::uniform(ane), RuvediDevModelPlacement::gpu, {ane, ane, ane, ane}},
        {partial, RuvediDevModelPlacement::ane, {all, cpu, all, gpu}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].units.resolved(cases[i].placement), cases[i].expected) << "case " << i;
    }
    // mimiEncoder is read as a field here, outside the resolved tuple.
    EXPECT_EQ(RuvediDevComputeUnits::avoidNeuralEngine().mimiEncoder, gpu);
    EXPECT_EQ(RuvediDevComputeUnits::uniform(cpu).mimiEncoder, cpu);
}

TEST(RuvediDevTypesTests, ComputeUnitsEqualityAndHash) {
    RuvediDevComputeUnits encoderOnly;
    encoderOnly.mimiEncoder = MLComputeUnits::cpuOnly;
    EXPECT_NE(encoderOnly, RuvediDevComputeUnits::defaultUnits());
    // A default-constructed value must equal defaultUnits() and hash the same, so the member
    // defaults and the factory have to agree.
    EXPECT_EQ(RuvediDevComputeUnits{}, RuvediDevComputeUnits::defaultUnits());
    const std::hash<RuvediDevComputeUnits> hash;
    EXPECT_EQ(hash(RuvediDevComputeUnits{}), hash(RuvediDevComputeUnits::defaultUnits()));
    EXPECT_NE(hash(encoderOnly), hash(RuvediDevComputeUnits::defaultUnits()));
    // The same value in another field is another value.
    RuvediDevComputeUnits decoderOnly;
    // The same cpuOnly in a different field must differ in both equality and hash, so the hash has
    // to tell field positions apart.
    decoderOnly.mimiDecoder = MLComputeUnits::cpuOnly;
    EXPECT_NE(decoderOnly, encoderOnly);
    EXPECT_NE(hash(decoderOnly), hash(encoderOnly));
}

TEST(RuvediDevTypesTests, ComputeUnitLabels) {
    EXPECT_EQ(ruvediDevLabel(MLComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(ruvediDevLabel(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(ruvediDevLabel(MLComputeUnits::all), "all");
    EXPECT_EQ(ruvediDevLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // Out-of-range enum values are labelled with their number, so a cast of 7 yields "unknown(7)"
    // instead of failing.
    EXPECT_EQ(ruvediDevLabel(static_cast<MLComputeUnits>(7)), "unknown(7)");
}

TEST(RuvediDevTypesTests, ErrorDescriptions) {
    // Each factory formats its payload into a fixed message.
    EXPECT_STREQ(RuvediDEVError::downloadFailed("timeout").what(), "Download failed: timeout");
    EXPECT_STREQ(RuvediDEVError::corruptedModel("mimi_decoder").what(), "Model mimi_decoder is corrupted");
    EXPECT_STREQ(RuvediDEVError::processingFailed("empty").what(), "Processing failed: empty");
    const auto notInitialized = RuvediDEVError::modelNotFound("RuvediDEV model not initialized");
    // modelNotFound puts the payload between "Model" and "not found" verbatim, even when that
    // reads awkwardly; kind and payload stay readable on their own.
    EXPECT_STREQ(notInitialized.what(), "Model RuvediDEV model not initialized not found");
    EXPECT_EQ(notInitialized.kind(), RuvediDEVError::Kind::modelNotFound);
    EXPECT_EQ(notInitialized.payload(), "RuvediDEV model not initialized");
}

}  // namespace
}  // namespace tessaphone
