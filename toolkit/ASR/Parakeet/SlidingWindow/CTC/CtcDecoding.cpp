#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tessaphone {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordMarker = "\xE2\x96\x81";

/// Hash of a prefix for the beam map.
struct PrefixHash {
    size_t operator()(const std::vector<int64_t>& prefix) const noexcept {
        uint64_t hash = 1469598103934665603ull;
        for (const auto id : prefix) {
            hash ^= static_cast<uint64_t>(id);
            hash *= 1099511628211ull;
        }
        return static_cast<size_t>(hash);
    }
};

/// Larger totals first; NaN after every number.
bool ranksBefore(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

std::string join(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces)
        word += piece;
    return word;
}

/// The beams of one frame, in the order they were created.
class BeamMap {
public:
    CtcBeam& entry(const std::vector<int64_t>& prefix, bool& created) {
        const auto [found, inserted] = index_.try_emplace(prefix, beams_.size());
        created = inserted;
        if (inserted) {
            beams_.emplace_back();
            beams_.back().prefix = prefix;
        }
        return beams_[found->second];
    }
    std::vector<CtcBeam>& beams() { return beams_; }
    void clear() {
        beams_.clear();
        index_.clear();
    }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<int64_t>, size_t, PrefixHash> index_;
};

}  // namespace

float logAddExp(float a, float b) {
    if (a == negativeInfinity) return b;
    if (b == negativeInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::optional<int64_t> CtcBeam::lastToken() const {
    if (prefix.empty()) return std::nullopt;
    return prefix.back();
}

std::string decodeCtcTokenIds(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary) {
    std::string joined;
    for (const auto id : tokenIds) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) joined += found->second;
    }
    std::string text;
    text.reserve(joined.size());
    for (size_t i = 0; i < joined.size();) {
        if (joined.compare(i, wordMarker.size(), wordMarker) == 0) {
            text += ' ';
            i += wordMarker.size();
        } else {
            text += joined[i++];
        }
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                            int64_t blankId) {
    std::vector<int64_t> ids;
    int64_t previous = -1;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        int64_t best = 0;
        for (size_t v = 1; v < frame.size(); ++v) {
            if (frame[v] > frame[static_cast<size_t>(best)]) best = static_cast<int64_t>(v);
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::optional<std::vector<std::vector<float>>> ctcFrames(const platform::ml::MLMultiArray& logProbs) {
    using platform::ml::MLMultiArrayDataType;
    const auto& shape = logProbs.shape();
    const auto& strides = logProbs.strides();
    if (shape.size() < 3 || strides.size() != shape.size()) return std::nullopt;
    const auto type = logProbs.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) return std::nullopt;
    for (const auto size : shape) {
        if (size <= 0) return std::vector<std::vector<float>>{};
    }
    const int64_t frames = shape[1], width = shape[2];
    std::vector<std::vector<float>> result(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(width)));
    for (int64_t t = 0; t < frames; ++t) {
        for (int64_t v = 0; v < width; ++v)
            result[static_cast<size_t>(t)][static_cast<size_t>(v)] =
                static_cast<float>(logProbs.valueAt(t * strides[1] + v * strides[2]));
    }
    return result;
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            int64_t blankId) {
    const auto frames = ctcFrames(logProbs);
    if (!frames) return {};
    std::vector<int64_t> ids;
    int64_t previous = -1;
    for (const auto& frame : *frames) {
        float bestValue = negativeInfinity;
        int64_t best = 0;
        for (size_t v = 0; v < frame.size(); ++v) {
            if (frame[v] > bestValue) {
                bestValue = frame[v];
                best = static_cast<int64_t>(v);
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const auto width = static_cast<int64_t>(logProbs.front().size());
    const auto keep = static_cast<size_t>(std::max<int64_t>(beamWidth, 0));
    const auto candidateCount =
        static_cast<size_t>(std::clamp<int64_t>(tokenCandidates, 0, std::max<int64_t>(width - 1, 0)));

    std::vector<CtcBeam> beams(1);
    beams.front().pNonBlank = negativeInfinity;
    BeamMap next;
    std::vector<int64_t> order(static_cast<size_t>(width));
    std::vector<int64_t> candidates;
    std::vector<float> frame(static_cast<size_t>(width));
    std::vector<int64_t> extension;

    for (const auto& values : logProbs) {
        // Values a short frame lacks are impossible.
        std::fill(frame.begin(), frame.end(), negativeInfinity);
        std::copy_n(values.begin(), std::min(values.size(), frame.size()), frame.begin());
        const float blank = blankId >= 0 && blankId < width ? frame[static_cast<size_t>(blankId)] : negativeInfinity;

        // The best ids of the frame, larger values first and equal values by ascending id.
        candidates.clear();
        if (candidateCount > 0) {
            order.clear();
            for (int64_t v = 0; v < width; ++v) {
                if (v != blankId) order.push_back(v);
            }
            const auto take = std::min(candidateCount, order.size());
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                              [&](int64_t a, int64_t b) {
                                  const float x = frame[static_cast<size_t>(a)], y = frame[static_cast<size_t>(b)];
                                  if (ranksBefore(x, y)) return true;
                                  if (ranksBefore(y, x)) return false;
                                  return a < b;
                              });
            candidates.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take));
        }

        next.clear();
        for (const auto& beam : beams) {
            const float acoustic = beam.totalAcoustic();
            bool created;
            {
                auto& entry = next.entry(beam.prefix, created);
                if (created) {
                    entry.pBlank = negativeInfinity;
                    entry.pNonBlank = negativeInfinity;
                    entry.lmScore = beam.lmScore;
                    entry.wordPieces = beam.wordPieces;
                    entry.prevWord = beam.prevWord;
                }
                entry.pBlank = logAddExp(entry.pBlank, blank + acoustic);
            }
            for (const auto c : candidates) {
                const float p = frame[static_cast<size_t>(c)];
                float delta = 0;
                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> previousWord = beam.prevWord;
                if (lm) {
                    const auto found = vocabulary.find(c);
                    const std::string piece = found == vocabulary.end() ? std::string() : found->second;
                    if (piece.starts_with(wordMarker)) {
                        const std::string word = join(beam.wordPieces);
                        if (!word.empty()) {
                            delta = wordBonus + lmWeight * lm->score(word, beam.prevWord);
                            previousWord = word;
                        }
                        pieces.clear();
                        if (piece.size() > wordMarker.size()) pieces.push_back(piece.substr(wordMarker.size()));
                    } else {
                        pieces.push_back(piece);
                    }
                }
                extension = beam.prefix;
                extension.push_back(c);
                auto extend = [&](float contribution) {
                    auto& entry = next.entry(extension, created);
                    if (created) {
                        entry.pBlank = negativeInfinity;
                        entry.pNonBlank = negativeInfinity;
                        entry.lmScore = beam.lmScore + delta;
                        entry.wordPieces = pieces;
                        entry.prevWord = previousWord;
                    }
                    entry.pNonBlank = logAddExp(entry.pNonBlank, contribution);
                };
                if (beam.lastToken() == c) {
                    auto& same = next.entry(beam.prefix, created);
                    same.pNonBlank = logAddExp(same.pNonBlank, beam.pNonBlank + p);
                    extend(beam.pBlank + p);
                } else {
                    extend(acoustic + p);
                }
            }
        }
        auto& survivors = next.beams();
        std::stable_sort(survivors.begin(), survivors.end(),
                         [](const CtcBeam& a, const CtcBeam& b) { return ranksBefore(a.total(), b.total()); });
        if (survivors.size() > keep) survivors.resize(keep);
        beams.swap(survivors);
    }

    if (lm) {
        for (auto& beam : beams) {
            const std::string word = join(beam.wordPieces);
            if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
        }
    }
    const CtcBeam* best = nullptr;
    for (const auto& beam : beams) {
        if (!best || ranksBefore(beam.total(), best->total())) best = &beam;
    }
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : std::string();
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates) {
    const auto frames = ctcFrames(logProbs);
    if (!frames) return {};
    return ctcBeamSearch(*frames, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace tessaphone
