// The Pocket model store on the designed repository served by the fake hub: loading on each
// placement, all-or-nothing commits, voices, projection files, and the designed packs stepped end
// to end by the real interpreter.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevModelStore.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateEngine.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using Language = RuvediDevLanguage;
using Placement = RuvediDevModelPlacement;
using Precision = RuvediDevPrecision;
using Synth = RuvediDevSynthesizer;
using testing::PocketToneSet;


// Each test gets a fake hub serving the shared designed repository and builds stores in the
// temporary directory; the static helpers drive the synthesizer against what a store loaded.
class RuvediDevModelStoreTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFolder(remotePath(Repo::ruvediDev), PocketToneSet::sharedRepository());
    }

    std::unique_ptr<RuvediDevModelStore> store(Placement placement, Language language = Language::english,
                                               Precision precision = Precision::fp16) {
        // Defaults to English at fp16; the placement selects which bundles the store loads, as the
        // load test shows.
        return std::make_unique<RuvediDevModelStore>(language, directory_.path(), precision, placement);
    }
    // Runs the action and returns the payload of a modelNotFound error, the message of any other
    // RuvediDEVError marked as another kind, or "no error". Exceptions of other types propagate to
    // the test.
    static std::string modelNotFoundMessage(const std::function<void()>& action) {
        try {
            action();
        } catch (const RuvediDEVError& error) {
            if (error.kind() == RuvediDEVError::Kind::modelNotFound) return error.payload();
            return "other kind: " + std::string(error.what());
        }
        return "no error";
    }

    /// The text rows of the token ids, as the embedding table holds them.
    static std::vector<std::vector<float>> embed(const RuvediDevConstantsBundle& constants,
                                                 const std::vector<int64_t>& ids) {
        std::vector<std::vector<float>> rows;
        // Row id starts at float id * 1024 of the flat embedding table and is copied into its own
        // vector.
        for (const auto id : ids) {
            const auto* row = constants.textEmbedTable.data() + id * 1024;
            rows.emplace_back(row, row + 1024);
        }
        return rows;
    }
    static Synth::Array sequence() {
        // A 1 x 1 x 32 float32 input for the flow step; its values are not set here.
        auto array = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{1, 1, 32},
                                                                  platform::ml::MLMultiArrayDataType::float32);
        return array;
    }
    static Synth::Array bos(const RuvediDevConstantsBundle& constants) {
        return Synth::createBosEmbedding(constants.bosEmbedding);
    }
    /// What step k of a text speaks: the tone of token k / 3 plus the shift, then 0.
    static float expectedPitch(const std::vector<int64_t>& ids, int64_t step, float shift) {
        // Three steps per token: for three ids, steps 0 to 2 speak token 0 and steps 6 to 8 token
        // 2. Step 9 is past the text and speaks 0.
        const auto token = step / 3;
        return token < static_cast<int64_t>(ids.size()) ? PocketToneSet::toneFrequency(ids[token]) + shift : 0.0F;
    }
    static bool sameCaches(const Synth::KVCacheState& a, const Synth::KVCacheState& b) {
        if (a.caches.size() != b.caches.size() || a.positions.size() != b.positions.size()) return false;
        for (std::size_t i = 0; i < a.caches.size(); ++i) {
            // Caches are compared as raw float bytes, so they match only when every stored value
            // is identical. Each layer's position must agree too.
            const auto bytes = static_cast<std::size_t>(a.caches[i]->count()) * sizeof(float);
            if (a.caches[i]->count() != b.caches[i]->count() ||
                std::memcmp(a.caches[i]->dataPointer(), b.caches[i]->dataPointer(), bytes) != 0) {
                return false;
            }
            if (a.positions[i]->value(0) != b.positions[i]->value(0)) return false;
        }
        return true;
    }
    /// Steps the flow model 3n + 1 times and checks every pitch and the end-of-speech step.
    static void expectSpoken(Synth::KVCacheState& state, const RuvediDevModelStore& store,
                             const std::vector<int64_t>& ids, float shift) {
        // The constants, step model and keys are fetched once, and every step feeds the same
        // sequence and BOS input, so only the cache state changes between steps.
        const auto constants = store.constants();
        const auto model = store.flowlmStep();
        const auto keys = store.flowLMStepLayerKeys();
        const auto n = static_cast<int64_t>(ids.size());
        // Steps 0 through 3n inclusive make 3n + 1 steps. The end-of-speech logit is -10 on all
        // but the last, where it turns to 10 one step after the last token's third step.
        for (int64_t step = 0; step <= 3 * n; ++step) {
            const auto result = Synth::runFlowLMStep(sequence(), bos(*constants), state, *model, keys);
            EXPECT_FLOAT_EQ(static_cast<float>(result.transformerOut->value(0)), expectedPitch(ids, step, shift))
                << "step " << step;
            EXPECT_FLOAT_EQ(result.eosLogit, step < 3 * n ? -10.0F : 10.0F) << "step " << step;
        }
    }
};

TEST_F(RuvediDevModelStoreTest, AccessorsReportWhatIsNotLoaded) {
    auto unloaded = store(Placement::gpu);
    // Before loadIfNeeded each accessor throws modelNotFound naming what is missing, voiceData
    // reports the repository, and the two boolean queries answer false instead of throwing.
    EXPECT_EQ(modelNotFoundMessage([&] { unloaded->condStep(); }), "RuvediDEV cond_step model not loaded");
    EXPECT_EQ(modelNotFoundMessage([&] { unloaded->stateModels(); }), "RuvediDEV state models not loaded");
    EXPECT_EQ(modelNotFoundMessage([&] { unloaded->constants(); }), "RuvediDEV constants not loaded");
    EXPECT_EQ(modelNotFoundMessage([&] { unloaded->repoDir(); }), "RuvediDEV repository not loaded");
    EXPECT_EQ(modelNotFoundMessage([&] { unloaded->voiceData("alba", context_); }), "RuvediDEV repository not loaded");
    EXPECT_EQ(modelNotFoundMessage([&] { unloaded->mimiEncoder(); }),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    EXPECT_FALSE(unloaded->hasCondPrefill());
    EXPECT_FALSE(unloaded->isMimiEncoderAvailable());
}

TEST_F(RuvediDevModelStoreTest, LoadsEachPlacementOnce) {
    auto gpu = store(Placement::gpu, Language::english, Precision::int8);
    gpu->loadIfNeeded(context_);
    // On the gpu placement at int8 one model serves both conditioning paths: condStep and
    // condPrefill compare equal, and hasCondPrefill is true.
    EXPECT_EQ(gpu->condStep(), gpu->condPrefill());
    EXPECT_TRUE(gpu->hasCondPrefill());
    EXPECT_TRUE(logged("Loaded flowlm_stepv2.mlmodelc (computeUnits=all)"));
    EXPECT_EQ(gpu->flowLMStepLayerKeys().cacheKeys.front(), "new_cache_1_x");
    EXPECT_EQ(gpu->flowLMStepLayerKeys().eosLogit, "eos_logit");
    EXPECT_EQ(gpu->mimiDecoderKeys().audioOutput, "var_253");
    ASSERT_EQ(gpu->mimiDecoderKeys().stateMapping.size(), 1u);
    EXPECT_EQ(gpu->mimiDecoderKeys().stateMapping[0].output, "var_260");
    // The pack lands under Models/pocket-tts/v2.1/english in the store's directory.
    EXPECT_EQ(gpu->repoDir(), directory_.path() / "Models" / "pocket-tts" / "v2.1" / "english");
    EXPECT_TRUE(gpu->constants()->bosBeforeVoice.has_value());
    hub_.clearRequests();
    // A second loadIfNeeded on a loaded store sends no hub requests at all.
    gpu->loadIfNeeded(context_);
    EXPECT_TRUE(hub_.requests().empty());

    // The ane placement loads another flow step bundle for the CPU and Neural Engine and the Mimi
    // decoder on the CPU only; its keys add separate value caches.
    auto ane = store(Placement::ane, Language::english, Precision::int8);
    ane->loadIfNeeded(context_);
    EXPECT_TRUE(logged("Loaded flowlm_step_ane.mlmodelc (computeUnits=cpuAndNeuralEngine)"));
    EXPECT_TRUE(logged("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"));
    EXPECT_EQ(ane->flowLMStepLayerKeys().vCacheKeys->front(), "new_v_cache0");

    auto state = store(Placement::aneState);
    // The stateful placement loads one bundle with prefill and generate functions instead of the
    // key-value step models, so it has no cond prefill and flowlmStep is refused.
    state->loadIfNeeded(context_);
    EXPECT_FALSE(state->hasCondPrefill());
    EXPECT_NE(state->stateModels().generate, nullptr);
    EXPECT_TRUE(logged("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)"));
    EXPECT_EQ(modelNotFoundMessage([&] { state->flowlmStep(); }), "RuvediDEV flowlm_step model not loaded");

    // Voices are fetched once per name.
    hub_.clearRequests();
    // Deleting the voice file forces a download. The second voiceData for the same name answers
    // equal to the first without a request, so exactly one file request is seen.
    fs::remove(state->repoDir() / "constants_bin" / "marius.safetensors");
    const auto first = state->voiceData("marius", context_);
    const auto second = state->voiceData("marius", context_);
    EXPECT_EQ(first, second);
    EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(RuvediDevModelStoreTest, AFailedLoadLeavesNothingLoadedAndTheNextCallLoads) {
    // Publish a Mimi decoder with a state input no output matches.
    const auto broken = directory_.path() / "broken";
    // The true flag writes a decoder whose state input matches no output. Its files are published
    // at the English pack's decoder path.
    PocketToneSet::writeMimiDecoder(broken / "mimi_decoder.mlmodelc", true);
    for (const auto& entry : fs::recursive_directory_iterator(broken / "mimi_decoder.mlmodelc")) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), broken).generic_string();
        hub_.addFile(remotePath(Repo::ruvediDev), "v2.1/english/" + relative, read(entry.path()));
    }
    auto gpu = store(Placement::gpu);
    try {
        // The key discovery error reaches the caller as a DiscoveryError of the
        // unmatchedStateInput kind.
        gpu->loadIfNeeded(context_);
        FAIL() << "no error";
    } catch (const RuvediDevMimiKeys::DiscoveryError& error) {
        EXPECT_EQ(error.kind(), RuvediDevMimiKeys::DiscoveryError::Kind::unmatchedStateInput);
    }
    // Nothing is committed from the failed load: the store is not loaded, and condStep and
    // constants are not reachable either, so the load is all or nothing.
    EXPECT_FALSE(gpu->isLoaded());
    EXPECT_EQ(modelNotFoundMessage([&] { gpu->condStep(); }), "RuvediDEV cond_step model not loaded");
    EXPECT_EQ(modelNotFoundMessage([&] { gpu->constants(); }), "RuvediDEV constants not loaded");

    // Once the file is fixed, the next call loads.
    PocketToneSet::writeMimiDecoder(gpu->repoDir() / "mimi_decoder.mlmodelc.fixed", false);
    fs::remove_all(gpu->repoDir() / "mimi_decoder.mlmodelc");
    fs::rename(gpu->repoDir() / "mimi_decoder.mlmodelc.fixed", gpu->repoDir() / "mimi_decoder.mlmodelc");
    gpu->loadIfNeeded(context_);
    EXPECT_TRUE(gpu->isLoaded());
    EXPECT_EQ(gpu->mimiDecoderKeys().audioOutput, "var_253");
}

TEST_F(RuvediDevModelStoreTest, SpeakerProjectionNeedsBothFilesWhole) {
    auto german = store(Placement::gpu, Language::german24L);
    german->loadIfNeeded(context_);
    // The German pack is served without the weight file, so no projection is loaded and the
    // missing assets are logged.
    EXPECT_FALSE(german->loadSpeakerProjection().has_value());
    EXPECT_TRUE(logged("RuvediDEV speaker projection assets missing for german_24l"));

    const auto weight = german->repoDir() / "constants_bin" / "speaker_proj_weight.bin";
    // A weight file 4 bytes short of 131072 bytes (1024 x 32 floats) is ignored, with a log naming
    // both sizes.
    write(weight, std::string(131068, '\0'));
    EXPECT_FALSE(german->loadSpeakerProjection().has_value());
    EXPECT_TRUE(logged("RuvediDEV projection file speaker_proj_weight.bin has 131068 bytes, expected 131072; ignoring."));

    write(weight, std::string(131072, '\0'));
    // With the full weight, both matrices load as 32768 floats; the other projection file is
    // already in the pack.
    const auto projection = german->loadSpeakerProjection();
    ASSERT_TRUE(projection.has_value());
    EXPECT_EQ(projection->encoderRecoverPinv.size(), 32768u);
    EXPECT_EQ(projection->targetProj.size(), 32768u);
    // No encoder is on disk; a shared one at the repository root counts.
    EXPECT_FALSE(german->isMimiEncoderAvailable());
    // An empty directory with the shared encoder's name at the repository root, two levels above
    // the pack, is enough to make the encoder count as available.
    fs::create_directories(german->repoDir().parent_path().parent_path() / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(german->isMimiEncoderAvailable());
}

TEST_F(RuvediDevModelStoreTest, KeyValuePathsSpeakTheTextAfterTheVoice) {
    // Both key-value placements must speak the text the same way after a shipped voice.
    for (const auto placement : {Placement::gpu, Placement::ane}) {
        SCOPED_TRACE(std::string(rawValue(placement)));
        auto pocket = store(placement);
        pocket->loadIfNeeded(context_);
        const auto constants = pocket->constants();
        const auto ids = constants->tokenizer.encode("hello quick fox");
        ASSERT_EQ(ids.size(), 3u);
        const auto rows = embed(*constants, ids);
        const auto condKeys = pocket->condStepLayerKeys();
        const auto prefillKeys = pocket->condPrefillStepLayerKeys();
        const auto conditioner = pocket->condPrefill();
        for (const std::string voice : {"alba", "marius"}) {
            SCOPED_TRACE(voice);
            const auto data = pocket->voiceData(voice, context_);
            // The batched conditioner is passed both as the single-row model and as the prefill
            // model, with the fast path on.
            auto state = Synth::prefillKVCache(*data, rows, constants->bosBeforeVoice, *conditioner, condKeys,
                                               conditioner.get(), prefillKeys, true);
            // The position is the voice's rows plus the three text rows.
            EXPECT_EQ(Synth::kvCachePosition(state), PocketToneSet::voiceRows + 3);
            // Each shipped voice speaks with its own shift from the tone set.
            expectSpoken(state, *pocket, ids, PocketToneSet::voiceShift(voice));
        }
    }
}

TEST_F(RuvediDevModelStoreTest, BatchedAndSingleTokenPrefillAgreeForAClonedVoice) {
    auto pocket = store(Placement::gpu);
    pocket->loadIfNeeded(context_);
    const auto constants = pocket->constants();
    const auto ids = constants->tokenizer.encode("good morning.");
    const auto rows = embed(*constants, ids);
    // A cloned voice: two conditioning rows of marius.
    RuvediDevVoiceData cloned;
    // Two hand-built rows starting 50, 2, the values the designed encoder writes, so this clone
    // speaks with marius's shift of 50.
    cloned.promptLength = 2;
    cloned.audioPrompt.assign(2 * 1024, 0.0F);
    for (int row = 0; row < 2; ++row) {
        cloned.audioPrompt[static_cast<std::size_t>(row * 1024)] = 50.0F;
        cloned.audioPrompt[static_cast<std::size_t>(row * 1024 + 1)] = 2.0F;
    }
    // The single-row conditioner is published beside the pack but never downloaded.
    const auto single =
        platform::ml::MLModel::load(PocketToneSet::sharedRepository() / "v2.1" / "english" / "cond_step.mlmodelc");
    const auto singleKeys = RuvediDevLayerKeys::discover(*single, RuvediDevLayerKeys::ModelKind::conditioner, 6, "cond_step");
    auto batched = Synth::prefillKVCache(cloned, rows, constants->bosBeforeVoice, *pocket->condStep(),
                                         pocket->condStepLayerKeys(), pocket->condPrefill().get(),
                                         pocket->condPrefillStepLayerKeys(), true);
    // The stepwise run passes no batched model and no keys and turns the fast path off.
    auto stepwise = Synth::prefillKVCache(cloned, rows, constants->bosBeforeVoice, *single, singleKeys, nullptr,
                                          std::nullopt, false);
    EXPECT_TRUE(sameCaches(batched, stepwise));
    // The position counts the BOS constant, the two prompt rows, and then the text.
    EXPECT_EQ(Synth::kvCachePosition(batched), 1 + 2 + static_cast<int64_t>(ids.size()));
    expectSpoken(batched, *pocket, ids, 50.0F);
}

TEST_F(RuvediDevModelStoreTest, StatefulPathSpeaksFromARestoredSnapshot) {
    auto pocket = store(Placement::aneState);
    pocket->loadIfNeeded(context_);
    const auto constants = pocket->constants();
    const auto ids = constants->tokenizer.encode("the lazy dog");
    std::vector<float> flat;
    for (const auto& row : embed(*constants, ids)) flat.insert(flat.end(), row.begin(), row.end());
    const auto voice = pocket->voiceData("marius", context_);
    // The engine runs the stateful bundle's prefill and generate functions for six layers.
    RuvediDevStateEngine engine(pocket->stateModels(), 6);
    // The voice's cache snapshot is converted to fp16 once and reused for both chunks.
    const auto snapshot = RuvediDevStateEngine::fp16Snapshot(*voice->cacheSnapshot, 6);
    const auto n = static_cast<int64_t>(ids.size());
    // Two chunks from the same snapshot must give the same positions and frames, so reset restores
    // the voice fully.
    for (int chunk = 0; chunk < 2; ++chunk) {
        SCOPED_TRACE(chunk);
        engine.reset(snapshot);
        engine.prefill(flat, n);
        EXPECT_EQ(engine.position(), static_cast<float>(PocketToneSet::voiceRows + n));
        for (int64_t step = 0; step <= 3 * n; ++step) {
            // With noise 2 at index 1, the second latent value comes out 0.002, while the first
            // carries the pitch.
            std::vector<float> noise(32, 0.0F);
            noise[1] = 2.0F;
            const auto frame = engine.generateFrame(std::vector<float>(32, 0.0F), noise);
            EXPECT_FLOAT_EQ(frame.latent[0], expectedPitch(ids, step, 50.0F)) << step;
            EXPECT_NEAR(frame.latent[1], 0.002F, 1e-6F);
            EXPECT_FLOAT_EQ(frame.eosLogit, step < 3 * n ? -10.0F : 10.0F) << step;
        }
    }
}

}  // namespace
}  // namespace tessaphone
