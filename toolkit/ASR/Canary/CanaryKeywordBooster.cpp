/*
 * Applies custom-vocabulary terms to a finished transcript. load builds a CTC keyword spotter and
 * tokenizer. boost fills in missing CTC ids with tokenized, spots the terms in the audio and
 * passes the detections to apply. apply keeps the best detection per term and skips terms already
 * in the text. For each remaining term it either replaces the most similar run of words or inserts
 * the term where its start time falls.
 */
#include "toolkit/ASR/Canary/CanaryKeywordBooster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/GeneralCategory.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "toolkit/Shared/StringUtils.hpp"

namespace tessaphone {

namespace {

constexpr int64_t kBlankId = 1024;
constexpr double kSampleRate = 16000;

// Joins words[first, first + count) with single spaces. first + count must not exceed
// words.size(), and a count of 0 gives empty text.
std::string joinedWords(const std::vector<std::string>& words, size_t first, size_t count) {
    std::string text;
    for (size_t i = first; i < first + count; ++i) {
        if (i > first) text += ' ';
        text += words[i];
    }
    return text;
}

}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    CanaryKeywordBooster booster;
    booster.tokenizer = CtcTokenizer::load();
    booster.spotter = std::make_shared<const CtcKeywordSpotter>(std::move(models), kBlankId);
    booster.minScore = minScore;
    booster.minSimilarity = minSimilarity;
    // maxSimilarity is fixed here and not taken from the caller.
    booster.maxSimilarity = 0.97F;
    booster.insertOnMiss = insertOnMiss;
    booster.insertScoreFloor = insertScoreFloor;
    return booster;
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::u32string kept;
    // Lower-cases first, then drops each scalar whose general category is punctuation.
    for (const char32_t scalar : platform::text::scalars(platform::text::lowercased(text)))
        if (!platform::text::isPunctuationCategory(platform::text::scalar::generalCategory(scalar)))
            kept.push_back(scalar);
    return platform::text::fromScalars(kept);
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext copy = vocabulary;
    // Without a tokenizer the context comes back unchanged. Otherwise only terms with no CTC ids,
    // or empty ones, are rebuilt with the tokenizer's encoding, keeping their text, weight,
    // aliases and token ids.
    if (!tokenizer) return copy;
    for (auto& term : copy.terms)
        if (!term.ctcTokenIds || term.ctcTokenIds->empty())
            term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds,
                                        tokenizer->encode(term.text));
    return copy;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter->spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore);
    return apply(transcript, spotted.detections, audioSamples.size());
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(
    const std::string& transcript, const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
    size_t sampleCount) const {
    struct Kept {
        CustomVocabularyTerm term;
        float score;
        double startTime;
    };
    // The best detection per lower-cased text, in the order the texts were first met.
    std::vector<Kept> kept;
    std::map<std::string, size_t> byText;
    for (const auto& detection : detections) {
        // The minScore filter is applied again here because apply is public and may get detections
        // from any source.
        if (detection.score < minScore) continue;
        const auto found = byText.find(detection.term.textLowercased);
        if (found == byText.end()) {
            byText.emplace(detection.term.textLowercased, kept.size());
            kept.push_back({detection.term, detection.score, detection.startTime});
        } else if (detection.score > kept[found->second].score) {
            kept[found->second] = {detection.term, detection.score, detection.startTime};
        }
    }
    Result result;
    for (const auto& entry : kept)
        result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    if (kept.empty()) {
        // With no detection the transcript is returned byte for byte; otherwise the output is
        // rejoined with single spaces.
        result.text = transcript;
        return result;
    }

    // Terms with more words go first; equal word counts fall back to the higher score, and the
    // stable sort keeps first-met order on full ties.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        const size_t wordsA = StringUtils::splitOnSpaces(a.term.text).size();
        const size_t wordsB = StringUtils::splitOnSpaces(b.term.text).size();
        if (wordsA != wordsB) return wordsA > wordsB;
        return a.score > b.score;
    });
    std::vector<std::string> words = StringUtils::splitOnSpaces(transcript);
    // The 0.001 s floor avoids dividing by zero when sampleCount is 0.
    const double duration = std::max(static_cast<double>(sampleCount) / kSampleRate, 0.001);
    for (const auto& candidate : kept) {
        const std::string lowerTerm = candidate.term.textLowercased;
        // The check is a plain substring test on the lower-cased current text, including terms
        // applied earlier, so "cat" counts as present in "category".
        if (platform::text::lowercased(joinedWords(words, 0, words.size())).find(lowerTerm) !=
            std::string::npos)
            continue;
        const auto termWords = StringUtils::splitOnSpaces(candidate.term.text);
        const size_t n = std::max<size_t>(termWords.size(), 1);
        std::optional<size_t> bestWindow;
        float best = 0;
        if (words.size() >= n) {
            for (size_t start = 0; start + n <= words.size(); ++start) {
                // The window is normalized but the term is compared as textLowercased. Strict >
                // keeps the earliest of equally similar windows.
                const float similarity =
                    VocabularyRescorer::stringSimilarity(normalize(joinedWords(words, start, n)), lowerTerm);
                if (similarity > best) {
                    best = similarity;
                    bestWindow = start;
                }
            }
        }
        // Replacement needs the best similarity in [minSimilarity, maxSimilarity); the n window
        // words are then swapped for the term's words.
        if (bestWindow && best >= minSimilarity && best < maxSimilarity) {
            const auto at = words.begin() + static_cast<std::ptrdiff_t>(*bestWindow);
            words.erase(at, at + static_cast<std::ptrdiff_t>(n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestWindow), termWords.begin(),
                         termWords.end());
            result.applied.push_back(candidate.term.text);
            continue;
        }
        if (insertOnMiss && candidate.score >= insertScoreFloor && !words.empty()) {
            // The start time's share of the audio picks the insertion point. At 2 s of 8 s with 10
            // words, ratio 0.25 gives k = round(2.5) = 3, so the term goes before the fourth word.
            double ratio = candidate.startTime / duration;
            if (!(ratio > 0)) ratio = 0;  // negative or undefined
            ratio = std::min(ratio, 1.0);
            const auto k = static_cast<size_t>(std::round(ratio * static_cast<double>(words.size())));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(std::min(k, words.size())),
                         termWords.begin(), termWords.end());
            result.applied.push_back(candidate.term.text);
        }
    }
    result.text = joinedWords(words, 0, words.size());
    return result;
}

}  // namespace tessaphone
