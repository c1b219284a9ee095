#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "toolkit/ASR/Parakeet/VocabularyJSON.hpp"

namespace tessaphone {

/// Decoding of per-frame CTC scores into text: greedy (best id per frame, repeats collapsed, blanks
/// dropped) and a prefix beam search that can add an ARPA bigram model with a word bonus. Frames are
/// lists of scores, one per vocabulary id, or an array [1, T, V] (float32 or float16, any strides).
///
/// None of them throws, and all of them take any input: a frame shorter than the first one reads its
/// missing values as −∞; a negative beam width or candidate count counts as 0; an array of fewer than
/// three dimensions or another element type decodes to "".

/// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<int64_t> prefix;
    float pBlank = 0;
    float pNonBlank = 0;
    float lmScore = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int64_t> lastToken() const;
};

/// ln(e^a + e^b), exact when either side is −∞.
float logAddExp(float a, float b);

/// The pieces of the ids joined (ids without a piece skipped), "▁" turned into spaces, spaces and tabs
/// trimmed at both ends.
std::string decodeCtcTokenIds(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary);

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                            int64_t blankId);
std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            int64_t blankId);

/// The prefix beam search over natural-log probabilities: each frame extends every beam by the
/// `tokenCandidates` best ids of the frame other than the blank (and by the blank), keeps the
/// `beamWidth` best totals (NaN totals last; equal totals in the order the beams were made) and, with
/// a model, adds wordBonus + lmWeight × the bigram score once per completed word. Prefixes live in a
/// shared tree, so a frame costs the same however long the recording has been.
/// The beams left after the last frame, best first, their last words scored; the text is that of the
/// first beam with the largest total.
std::vector<CtcBeam> ctcPrefixBeams(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                                    const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                                    int64_t blankId, int64_t tokenCandidates);
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates);
std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates);

/// The frames of an array [1, T, V] (float32 or float16, read through its strides); nothing for any
/// other layout.
std::optional<std::vector<std::vector<float>>> ctcFrames(const platform::ml::MLMultiArray& logProbs);

}  // namespace tessaphone
