// The multilingual streaming recognizer's test fixture: the tone alphabet, the set writer, feeding
// helpers, and switches that make one model's prediction fail or change the process-wide settings.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/ObservedEngine.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone::nemotron_multilingual_test {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using Options = testing::NemotronMultilingualToneModelSetOptions;

inline constexpr const char* sentence = "the quick brown fox jumps over the lazy dog";

inline testing::ToneAlphabet multilingualAlphabet() {
    return testing::ToneAlphabet({"\xE2\x96\x81the", "\xE2\x96\x81quick", "\xE2\x96\x81" "brown", "\xE2\x96\x81" "fox",
                                  "\xE2\x96\x81jumps", "\xE2\x96\x81over", "\xE2\x96\x81lazy", "\xE2\x96\x81" "dog",
                                  "\xE2\x96\x81while", "\xE2\x96\x81seven", "<en>", "<de>", "<ja>", "\xE2\x96\x81tessa"});
}

/// Tone audio with a faint pilot, so that the gaps between words are quiet for the level trackers.
inline testing::ToneTiming quietTiming() {
    testing::ToneTiming timing;
    timing.wordGapSeconds = 0.5;
    timing.pilotAmplitude = 0.0002f;
    return timing;
}

using testing::ScopedModelFailure;

/// The process-wide switches for one test.
class ScopedSettings {
public:
    explicit ScopedSettings(Manager::ProcessSettings settings) { Manager::overrideProcessSettings(settings); }
    ~ScopedSettings() { Manager::overrideProcessSettings(std::nullopt); }
};

class MultilingualTest : public testing::HubTest {
protected:
    fs::path writeSet(const std::string& name, Options options = {}) {
        const auto folder = directory_.path() / "sets" / name;
        testing::writeNemotronMultilingualToneModelSet(folder, alphabet_, options);
        return folder;
    }

    std::unique_ptr<Manager> loadedFrom(const fs::path& folder) {
        auto manager = std::make_unique<Manager>(platform::ml::MLModelConfiguration{});
        manager->loadModels(folder);
        return manager;
    }

    /// The recording of a tag (or none) followed by the words.
    testing::ToneRecording recordingOf(const std::optional<std::string>& tag, const std::string& words,
                                       testing::ToneTiming timing = quietTiming()) const {
        std::vector<size_t> symbols;
        if (tag) symbols.push_back(*alphabet_.symbolOf(*tag));
        const auto spelled = alphabet_.spell(words, timing.allowRepeats);
        symbols.insert(symbols.end(), spelled.begin(), spelled.end());
        return testing::synthesizeTones(alphabet_, symbols, timing);
    }

    /// Processes the samples in pieces of the given sizes (cycling).
    static void feed(Manager& manager, std::span<const float> samples, const std::vector<size_t>& pieces) {
        size_t at = 0;
        for (size_t i = 0; at < samples.size(); ++i) {
            const size_t size = std::min(pieces[i % pieces.size()], samples.size() - at);
            manager.process(samples.subspan(at, size));
            at += size;
        }
    }

    /// The samples as one 16 kHz mono buffer.
    static std::shared_ptr<platform::audio::PCMBuffer> monoBuffer(std::span<const float> samples) {
        const auto format = platform::audio::AudioFormat::standard(16000, 1);
        auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<uint32_t>(samples.size()));
        buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        return buffer;
    }

    /// Each word burst gave its token once, within 80 ms of the burst (tags have no timing).
    void expectTimings(const std::vector<TokenTiming>& timings, const testing::ToneRecording& recording) const {
        std::vector<testing::ToneEvent> words;
        for (const auto& event : recording.events)
            if (!event.piece.starts_with("<")) words.push_back(event);
        ASSERT_EQ(timings.size(), words.size());
        for (size_t i = 0; i < timings.size(); ++i) {
            SCOPED_TRACE(words[i].piece);
            EXPECT_EQ(timings[i].tokenId, words[i].tokenId);
            EXPECT_EQ(timings[i].token, words[i].piece);
            EXPECT_NEAR(timings[i].startTime, words[i].startSeconds, 0.08 + 1e-9);
            EXPECT_NEAR(timings[i].endTime - timings[i].startTime, 0.08, 1e-9);
        }
    }

    testing::ToneAlphabet alphabet_ = multilingualAlphabet();
};


inline Options with(std::function<void(Options&)> change) {
    Options options;
    change(options);
    return options;
}

}  // namespace tessaphone::nemotron_multilingual_test
