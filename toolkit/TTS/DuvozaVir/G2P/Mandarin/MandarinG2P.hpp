#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinBopomofo.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPinyinDict.hpp"

namespace tessaphone {

/// Mandarin text to the zhuyin phoneme string of the Mandarin voices: numbers in hanzi,
/// punctuation folding, custom lexicon, dictionary phrases, HMM segmentation, optional polyphone
/// model, erhua and tone sandhi. Immutable apart from the custom lexicon; copies share the model.
/// Thread-safe: the custom lexicon is published as an immutable snapshot, which a call takes once at
/// its start, so replacing it while other threads phonemize is safe and affects later calls only.
class MandarinG2P {
public:
    /// One piece of the segmented text.
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, disambiguated };
        Kind kind = Kind::literal;
        /// pinyin: the readings of the word.
        std::vector<std::string> readings;
        /// pinyin: the word; punctuation and literal: the text; disambiguated: the character.
        std::string text;
        /// syllables: the run; disambiguated: its one syllable.
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;
        bool operator==(const Segment&) const = default;
    };

    /// A single character whose dictionary reading the polyphone model may change.
    struct PolyphoneTarget {
        int64_t segmentIdx = 0;
        int64_t charPos = 0;
        bool operator==(const PolyphoneTarget&) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);
    MandarinG2P(const MandarinG2P& other);
    MandarinG2P& operator=(const MandarinG2P& other);

    /// The current custom lexicon.
    std::shared_ptr<const MandarinCustomLexicon> customLexicon() const;
    /// Affects later calls only; calls already running keep the lexicon they started with.
    void setCustomLexicon(MandarinCustomLexicon lexicon);

    /// The whole pipeline; throws DuvozaVirError::inputProcessingFailed when nothing comes out.
    std::string phonemize(std::string_view text) const;

    /// Whether any scalar is a CJK ideograph (or 〇).
    static bool looksLikeHanzi(std::string_view text);
    /// Full-width punctuation to ASCII, corner brackets to curly quotes, white space runs to one space.
    static std::string normalizeText(std::string_view text);
    SegmentResult segment(const std::vector<std::string>& chars) const;

private:
    MandarinPinyinDict dict_;
    std::optional<MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    mutable std::mutex customLexiconMutex_;  // guards the pointer only; the lexicon is immutable
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace tessaphone
