#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Error.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

/// The errors of the neural English grapheme-to-phoneme model.
class G2PModelError : public Error {
public:
    enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    /// "Failed to load G2P g2p_vocab.json: <s>"
    static G2PModelError vocabLoadFailed(std::string s);
    /// "Failed to load G2P CoreML model: <s>"
    static G2PModelError modelLoadFailed(std::string s);
    /// "G2P encoder prediction failed."
    static G2PModelError encoderPredictionFailed();
    /// "G2P decoder prediction failed."
    static G2PModelError decoderPredictionFailed();

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    G2PModelError(Kind kind, std::string message, std::string payload = {});
    Kind kind_;
    std::string payload_;
};

/// The neural English grapheme-to-phoneme model: one word that no lexicon knows becomes a list of
/// phoneme tokens through a small encoder-decoder with greedy decoding. It reads "g2p_vocab.json",
/// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" from <models directory>/kokoro on first use and
/// never downloads. One operation runs at a time; engines share one model per asset folder through
/// `shared`.
class G2PModel {
public:
    /// At most this many ids are generated for one word.
    static constexpr int maxDecodeSteps = 64;

    /// The registry's model for the default models root.
    static std::shared_ptr<G2PModel> shared();
    /// The registry's live model for the directory (compared after removing "." and ".." and
    /// resolving links), else a new one registered for it, keeping the caller's spelling.
    static std::shared_ptr<G2PModel> shared(const std::optional<std::filesystem::path>& directory);

    /// Stores the directory (absent: <synthesis cache folder>/Models); reads nothing.
    explicit G2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

    const std::optional<std::filesystem::path>& modelsDirectory() const { return modelsDirectory_; }

    /// <models directory>/kokoro.
    std::filesystem::path kokoroDirectory() const;

    /// Loads the vocabulary and both models now, as the first `phonemize` would.
    void ensureModelsAvailable();

    /// The word's phoneme tokens, or absent (nothing decoded, models unavailable while "CI" is set, or
    /// a word longer than the encoder accepts, which is logged as a warning).
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

private:
    void loadIfNeeded();
    std::optional<std::vector<std::string>> phonemizeLoaded(std::string_view word);

    std::mutex lock_;
    AppLogger logger_{"com.tessaphone.tts", "G2PModel"};
    std::optional<std::filesystem::path> modelsDirectory_;
    std::optional<std::map<std::string, int64_t>> graphemeToId_;  // keys in NFC
    std::optional<std::map<int64_t, std::string>> idToPhoneme_;
    int64_t bosTokenId_ = 1;
    int64_t eosTokenId_ = 2;
    int64_t unkTokenId_ = 3;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace tessaphone
