#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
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

/// The languages of the multilingual grapheme-to-phoneme model.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

/// Every language, in order.
const std::array<MultilingualG2PLanguage, 9>& allMultilingualG2PLanguages();
/// "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string rawValue(MultilingualG2PLanguage language);
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw);
/// The same as the raw value.
std::string charsiuCode(MultilingualG2PLanguage language);
/// "<" + code + ">: ".
std::string prefix(MultilingualG2PLanguage language);
/// The language of a Kokoro voice name by its first two characters ("af", "am" -> americanEnglish ...),
/// compared exactly; absent for shorter names and unknown pairs.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

class MultilingualG2PError : public Error {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    /// "Failed to load multilingual G2P CoreML model: <s>"
    static MultilingualG2PError modelLoadFailed(std::string s);
    /// "Multilingual G2P encoder prediction failed."
    static MultilingualG2PError encoderPredictionFailed();
    /// "Multilingual G2P decoder prediction failed."
    static MultilingualG2PError decoderPredictionFailed();

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    MultilingualG2PError(Kind kind, std::string message, std::string payload = {});
    Kind kind_;
    std::string payload_;
};

/// A word of one of nine languages to phoneme characters with a byte-level encoder-decoder: the word's
/// UTF-8 bytes behind a language tag in, UTF-8 bytes out. Reads "MultilingualG2PEncoder.mlmodelc" and
/// "MultilingualG2PDecoder.mlmodelc" from <models directory>/kokoro on first use; shared per folder
/// through its own registry; one operation at a time.
class MultilingualG2PModel {
public:
    static constexpr int32_t padTokenId = 0;
    static constexpr int32_t eosTokenId = 1;
    static constexpr int32_t byteOffset = 3;
    static constexpr int64_t maxDecodeSteps = 128;

    static std::shared_ptr<MultilingualG2PModel> shared();
    static std::shared_ptr<MultilingualG2PModel> shared(const std::optional<std::filesystem::path>& directory);

    explicit MultilingualG2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

    const std::optional<std::filesystem::path>& modelsDirectory() const { return modelsDirectory_; }
    std::filesystem::path kokoroDirectory() const;
    void ensureModelsAvailable();

    /// One string per pronounced character (spaces and tabs dropped), or absent (nothing decoded, not
    /// UTF-8, models unavailable while "CI" is set, or a word longer than the encoder accepts).
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

private:
    void loadIfNeeded();

    std::mutex lock_;
    std::optional<std::filesystem::path> modelsDirectory_;
    AppLogger logger_{"com.tessaphone.tts", "MultilingualG2PModel"};
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace tessaphone
