#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys/MappedFile.hpp"

namespace tessaphone {

/// A compiled MeCab dictionary (version 102): "sys.dic", "unk.dic", "char.bin" and "matrix.bin",
/// mapped and read in place with explicit little-endian loads. Immutable; any thread may read it.
/// Every malformed file is DuvozaVirError::modelNotLoaded with the reason as its payload.
class JapaneseMecabDictionary {
public:
    struct Entry {
        int64_t byteLength = 0;
        int64_t leftID = 0;
        int64_t rightID = 0;
        int64_t cost = 0;
        int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    struct Feature {
        std::string leading;
        std::string pron;
        std::string kana;
        bool operator==(const Feature&) const = default;
    };

    struct CharInfo {
        int64_t categoryMask = 0;
        int64_t defaultCategory = 0;
        int64_t length = 0;
        bool group = false;
        bool invoke = false;
        bool operator==(const CharInfo&) const = default;
    };

    struct Token {
        int64_t leftID = 0;
        int64_t rightID = 0;
        int64_t cost = 0;
        int64_t featureOffset = 0;
    };

    /// One lexicon file: a double-array trie over UTF-8 keys, token records and feature strings.
    class Lexicon {
    public:
        explicit Lexicon(const std::filesystem::path& url);

        /// (base, check) of a unit; `index` must be below dartsUnits().
        std::pair<int32_t, uint32_t> unit(int64_t index) const;
        /// (value, key length in bytes) of every key that is a prefix of bytes[from...], shortest first.
        std::vector<std::pair<int64_t, int64_t>> commonPrefixSearch(std::string_view bytes, size_t from) const;
        /// `index` must be below tokenCount().
        Token token(int64_t index) const;
        std::vector<Entry> entries(std::string_view bytes, size_t from) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        Feature feature(int64_t offset) const;

        int64_t dartsUnits() const { return dartsUnits_; }
        int64_t tokenCount() const { return tokenCount_; }
        int64_t featuresLength() const { return featuresLength_; }
        int64_t leftSize() const { return leftSize_; }
        int64_t rightSize() const { return rightSize_; }

    private:
        platform::sys::MappedFile file_;
        std::string_view data_;
        int64_t dartsOffset_ = 72;
        int64_t dartsUnits_ = 0;
        int64_t tokensOffset_ = 0;
        int64_t tokenCount_ = 0;
        int64_t featuresOffset_ = 0;
        int64_t featuresLength_ = 0;
        int64_t leftSize_ = 0;
        int64_t rightSize_ = 0;
    };

    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    CharInfo charInfo(char32_t scalar) const;
    /// The cost of a word with left context `leftID` right after one with right context `rightID`
    /// (0 outside the matrix).
    int64_t connectionCost(int64_t rightID, int64_t leftID) const;

    const Lexicon& system() const { return *system_; }
    const Lexicon& unknown() const { return *unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    int64_t leftSize() const { return leftSize_; }
    int64_t rightSize() const { return rightSize_; }

    static void validateLexicon(std::string_view data, const std::string& name);
    static void validateCharCategories(std::string_view data);
    static void validateConnectionMatrix(std::string_view data);
    /// Checks one file of the Japanese asset folder by its name; file errors pass through.
    static void validateAsset(const std::string& name, const std::filesystem::path& url);

private:
    std::unique_ptr<Lexicon> system_;
    std::unique_ptr<Lexicon> unknown_;
    platform::sys::MappedFile charFile_;
    std::string_view charData_;
    std::vector<std::string> categoryNames_;
    int64_t charMapOffset_ = 0;
    platform::sys::MappedFile matrixFile_;
    std::string_view matrix_;
    int64_t leftSize_ = 0;
    int64_t rightSize_ = 0;
};

}  // namespace tessaphone
