#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The polyphonic characters of "POLYPHONIC_CHARS.txt": the reading labels the polyphone model
/// scores (sorted by Unicode scalars; a label's id is its position) and each character's
/// candidate labels in file order. Immutable once built.
class MandarinPolyphoneCatalog {
public:
    class LoadError : public Error {
    public:
        enum class Kind { malformed };
        /// "POLYPHONIC_CHARS.txt parse error: <message>"
        static LoadError malformed(std::string message);
        Kind kind() const { return Kind::malformed; }
        const std::string& detail() const { return detail_; }

    private:
        LoadError(std::string message, std::string detail) : Error(std::move(message)), detail_(std::move(detail)) {}
        std::string detail_;
    };

    MandarinPolyphoneCatalog() = default;
    /// Parses the file's text; throws LoadError::malformed at the first bad line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const std::map<std::string, std::vector<int64_t>>& candidatesByChar() const { return candidatesByChar_; }
    const std::map<std::string, int64_t>& charIndex() const { return charIndex_; }

    /// The character's candidate label ids; nullptr when it is not polyphonic.
    const std::vector<int64_t>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(int64_t label) const;

    /// The reading with its tone as a trailing digit: ˊ ˇ ˋ ˙ become 2 3 4 5, a trailing digit 1-5
    /// stays, anything else gets "1"; empty text stays empty. Only the last Character is examined.
    static std::string toneDigitForm(std::string_view reading);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<int64_t>, std::less<>> candidatesByCharLookup_;
    std::map<std::string, std::vector<int64_t>> candidatesByChar_;
    std::map<std::string, int64_t> charIndex_;
};

/// The character-level BERT tokenizer of the polyphone model, read from "vocab.txt".
class MandarinBertTokenizer {
public:
    class LoadError : public Error {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };
        /// "BERT vocab is missing required special token '<token>'"
        static LoadError missingSpecialToken(std::string token);
        /// "BERT vocab at <path> is empty"
        static LoadError emptyVocab(const std::filesystem::path& url);
        Kind kind() const { return kind_; }
        /// The token of missingSpecialToken, the path of emptyVocab.
        const std::string& detail() const { return detail_; }

    private:
        LoadError(Kind kind, std::string message, std::string detail)
            : Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}
        Kind kind_;
        std::string detail_;
    };

    struct Encoded {
        std::vector<int32_t> inputIds;
        std::vector<int32_t> attentionMask;
        std::vector<int32_t> tokenTypeIds;
        std::vector<int64_t> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    static constexpr int64_t defaultMaxLength = 512;

    /// Throws missingSpecialToken naming the first of [CLS], [SEP], [PAD], [UNK] that is missing.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, int32_t> vocab);
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);
    /// The vocabulary map of a "vocab.txt" text (a token's id is its 0-based line number).
    static std::unordered_map<std::string, int32_t> parseVocab(std::string_view text);

    /// CLS, one id per kept Character (the first maxLength - 2), SEP, then padding to maxLength.
    Encoded encode(const std::vector<std::string>& chars, int64_t maxLength = defaultMaxLength) const;

    const std::unordered_map<std::string, int32_t>& vocab() const { return vocab_; }
    int32_t clsId() const { return clsId_; }
    int32_t sepId() const { return sepId_; }
    int32_t padId() const { return padId_; }
    int32_t unkId() const { return unkId_; }

private:
    std::unordered_map<std::string, int32_t> vocab_;
    int32_t clsId_ = 0;
    int32_t sepId_ = 0;
    int32_t padId_ = 0;
    int32_t unkId_ = 0;
};

}  // namespace tessaphone
