#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

/// The polyphone classifier ("g2pw.mlmodelc"): for one sentence and target characters in it, the
/// best-scoring reading label among each character's catalog candidates. Predicts on the CPU, one
/// call at a time.
class MandarinG2pwModel {
public:
    /// The model's feature names.
    struct Feature {
        static constexpr const char* inputIds = "input_ids";
        static constexpr const char* attentionMask = "attention_mask";
        static constexpr const char* tokenTypeIds = "token_type_ids";
        static constexpr const char* phonemeMask = "phoneme_mask";
        static constexpr const char* charIds = "char_ids";
        static constexpr const char* positionIds = "position_ids";
        static constexpr const char* probs = "probs";
        /// Every input, in order.
        static const std::vector<std::string>& inputs();
    };

    class InferenceError : public Error {
    public:
        enum class Kind { missingOutput, shapeMismatch, signatureMismatch };
        /// "g2pW model output '<name>' is missing"
        static InferenceError missingOutput(std::string name);
        /// "g2pW shape mismatch: <message>"
        static InferenceError shapeMismatch(std::string message);
        /// "g2pW model signature mismatch: <message>"
        static InferenceError signatureMismatch(std::string message);
        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }

    private:
        InferenceError(Kind kind, std::string message, std::string detail)
            : Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}
        Kind kind_;
        std::string detail_;
    };

    /// Validates the model's signature against the catalog (throws signatureMismatch). The
    /// "input_ids" length the model declares, when it declares one, replaces `maxLength`; a declared
    /// length below 2 leaves no room for [CLS] and [SEP] and is refused.
    MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int64_t maxLength = MandarinBertTokenizer::defaultMaxLength);

    /// The model of a g2pW folder: "vocab.txt", "POLYPHONIC_CHARS.txt" and "g2pw.mlmodelc" (loaded
    /// for the CPU only), with the default length. Any failure passes through.
    static std::unique_ptr<MandarinG2pwModel> load(const std::filesystem::path& folder);

    /// Target index to the chosen label (as written in the catalog). Targets that cannot be
    /// resolved (out of range, past the encoded length, not polyphonic) are absent.
    std::map<int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                const std::vector<int64_t>& targets);

    /// labelCount zeros with 1 at each candidate id in range.
    static std::vector<float> phonemeMask(const std::vector<int64_t>& candidates, int64_t labelCount);

    int64_t maxLength() const { return maxLength_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }

private:
    std::mutex mutex_;
    std::shared_ptr<platform::ml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int64_t maxLength_;
};

}  // namespace tessaphone
