#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseKana.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTokenizer.hpp"

namespace tessaphone {

/// The listed compound words of "ja_words.txt", with the length of the longest in bytes.
struct JapaneseCompoundWords {
    std::unordered_set<std::string> words;
    size_t longestBytes = 0;

    JapaneseCompoundWords() = default;
    explicit JapaneseCompoundWords(std::unordered_set<std::string> list);
    /// One word per line (any newline), horizontal white space trimmed, empty lines skipped.
    static JapaneseCompoundWords parse(std::string_view text);
};

namespace JapaneseCutlet {

/// Merges runs of words of one category whose joined surfaces are listed (longest span first).
std::vector<Word> groupCompounds(const std::vector<Word>& words, const JapaneseCompoundWords& dictionaryWords);
/// Text to the phoneme string: normalise, tokenize, merge compounds, kana to phonemes, spacing.
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const JapaneseCompoundWords& dictionaryWords);

}  // namespace JapaneseCutlet

/// The Japanese front end over the asset folder ("sys.dic", "unk.dic", "char.bin", "matrix.bin",
/// "ja_words.txt"). Calls on one instance run one at a time.
class JapaneseG2P {
public:
    explicit JapaneseG2P(const std::filesystem::path& directory);

    /// Throws DuvozaVirError::inputProcessingFailed for blank text or when nothing comes out.
    std::string phonemize(std::string_view text);
    /// The tokenizer's words for the text.
    std::vector<JapaneseTokenizer::Word> tokens(std::string_view text);

    const JapaneseCompoundWords& dictionaryWords() const { return dictionaryWords_; }

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    JapaneseCompoundWords dictionaryWords_;
};

}  // namespace tessaphone
