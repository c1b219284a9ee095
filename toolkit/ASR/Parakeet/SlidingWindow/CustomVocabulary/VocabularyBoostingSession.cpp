/*
 * Sets up vocabulary boosting for one vocabulary and CTC model, then rescores transcripts against
 * the audio. The constructor checks the term token ids and tokenizes any terms that have none. It
 * then builds the keyword spotter and a rescorer that shares that spotter. After construction the
 * session state stays fixed; `rescore` and `hasCTCRescoringCandidates` only read it. `rescore`
 * spots keywords to get the CTC log-probabilities, groups tokens into words, and runs the
 * word-centric or term-centric pass as `rescorer.useBKTree` selects. It attaches the detected term
 * texts to the result.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include <algorithm>
#include <set>

#include "platform/text/CaseMapping.hpp"

namespace tessaphone {

namespace {

// The span margin in seconds handed to every rescoring pass.
constexpr double kMarginSeconds = 0.5;

// Turns a captured exception into a log message; anything not derived from std::exception reads
// "unknown error".
std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// A function-local static, built on the first call. Its values are positional, in Config's field
// order: adaptive flag, reference count, taper pivot, taper exponent, single-word rescue floor,
// multi-word rescue floor, rescue enabled. Reordering Config's fields would silently shift these
// values.
const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        0.3F,
        0.5F,
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& given,
                                                     const CtcModels& ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config) {
    // The spotter scores CTC ids against the models' vocabulary (the wildcard stands for any token).
    const auto ctcVocabularySize = static_cast<int64_t>(ctcModels.vocabulary.size());
    // Accepts the wildcard or an id in [0, size). With 1024 vocabulary entries, ids 0 to 1023
    // pass, while 1024, the spotter's blank class, is rejected.
    const auto isCtcTokenId = [ctcVocabularySize](int64_t id) {
        return id == ContextBiasingConstants::wildcardTokenId || (id >= 0 && id < ctcVocabularySize);
    };
    for (const auto& term : given.terms)
        requireUsable(term, {}, isCtcTokenId);
    const auto folder = CtcModels::defaultCacheDirectory(ctcModels.variant);
    // The tokenizer is loaded only when some term has no ids or an empty id list. The same folder
    // is still handed to `create` below.
    const bool allHaveIds = std::all_of(
        given.terms.begin(), given.terms.end(),
        [](const CustomVocabularyTerm& term) { return term.ctcTokenIds && !term.ctcTokenIds->empty(); });
    if (allHaveIds) {
        vocabulary = given;
    } else {
        const auto tokenizer = CtcTokenizer::load(folder);
        vocabulary = tokenizingMissingTerms(
            given, [&tokenizer](std::string_view text) { return tokenizer->encode(text); });
    }
    // An empty vocabulary, for example after every term was dropped, still builds a working
    // session; it only logs a warning.
    if (vocabulary.terms.empty())
        logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    // The blank class follows the last vocabulary entry.
    spotter = std::make_shared<const CtcKeywordSpotter>(ctcModels,
                                                        static_cast<int64_t>(ctcModels.vocabulary.size()));
    // This is sized on the terms left after tokenization, so dropped terms do not count. It
    // supplies the boost weight and a similarity floor.
    vocabSizeConfig = ContextBiasingConstants::rescorerConfig(static_cast<int64_t>(vocabulary.terms.size()));
    rescorer = VocabularyRescorer::create(
        spotter, vocabulary, config.value_or(VocabularyRescorer::Config::defaultConfig()), folder);
}

CustomVocabularyContext VocabularyBoostingSession::tokenizingMissingTerms(
    const CustomVocabularyContext& vocabulary,
    const std::function<std::vector<int64_t>(std::string_view)>& encode) {
    const AppLogger log("VocabBoosting");
    // The debug lines carry the term text; the warning carries only the count. For example, 1
    // dropped term gives "1 custom vocabulary term ..." and 3 give "3 custom vocabulary terms
    // ...".
    auto tokenized = vocabulary.tokenizingMissingCtcTokens(encode);
    log.info("Tokenized " + std::to_string(tokenized.tokenizedCount) +
             " vocabulary term(s) with the CTC tokenizer");
    // The terms are the user's own words: they go to the debug log only, the warning carries a count.
    for (const auto& dropped : tokenized.droppedTerms)
        log.debug("Vocabulary term '" + dropped + "' produced no CTC tokens; dropped");
    if (const auto count = tokenized.droppedTerms.size(); count > 0) {
        log.warning(std::to_string(count) +
                    (count == 1 ? " custom vocabulary term" : " custom vocabulary terms") +
                    " produced no CTC tokens; dropped");
    }
    return std::move(tokenized.context);
}

// Takes the stricter of the two thresholds. For example, 0.7 from the size config and 0.8 from the
// context gives 0.8.
float VocabularyBoostingSession::minSimilarity() const {
    return std::max(vocabSizeConfig.minSimilarity, vocabulary.minSimilarity);
}

std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
    // The detections are sorted through pointers into `detections`, so nothing is copied.
    std::vector<const CtcKeywordSpotter::KeywordDetection*> ordered;
    for (const auto& detection : detections)
        ordered.push_back(&detection);
    // The sort is stable, so detections with equal start times keep their input order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
    std::vector<std::string> texts;
    std::set<std::string> seen;
    // Terms are deduplicated case-insensitively and keep the spelling of the earliest detection.
    // With "Kubernetes" at 2.0 s and "kubernetes" at 1.0 s, only "kubernetes" is kept.
    for (const auto* detection : ordered)
        if (seen.insert(platform::text::lowercased(detection->term.text)).second)
            texts.push_back(detection->term.text);
    return texts;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    std::span<const float> audioSamples) const {
    // Returns nothing without tokens or audio. A spotting failure of any kind is logged and also
    // returns nothing instead of propagating.
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = spotter->spotKeywordsWithLogProbs(audioSamples, vocabulary);
    } catch (...) {
        logger.warning("Vocabulary rescoring failed: " + errorDescription(std::current_exception()));
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const auto wordTimings = VocabularyRescorer::buildWordTimings(tokenTimings);
    const float similarity = minSimilarity();
    // Passing null evidence and found-flag pointers means the pass collects no candidate evidence.
    auto output = rescorer.useBKTree ? rescorer.rescoreWithConstrainedCTCWordCentric(
                                           text, wordTimings, spotted.logProbs, spotted.frameDuration,
                                           vocabSizeConfig.cbw, kMarginSeconds, similarity, nullptr, nullptr)
                                     : rescorer.rescoreWithConstrainedCTCTermCentric(
                                           text, wordTimings, spotted.logProbs, spotted.frameDuration,
                                           vocabSizeConfig.cbw, kMarginSeconds, similarity, nullptr, nullptr);
    auto detected = detectedTermTexts(spotted.detections);
    if (output.wasModified) {
        logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                    " replacement(s)");
        // `replacements` can also hold rejected comparisons, so only entries with `shouldReplace`
        // set are logged.
        for (const auto& replacement : output.replacements)
            if (replacement.shouldReplace)
                logger.debug("  '" + replacement.originalWord + "' \xE2\x86\x92 '" +
                             replacement.replacementWord.value_or("") + "'");
        output.detectedTerms = std::move(detected);
        return output;
    }
    // If the text is unchanged but terms were detected, the original text comes back with
    // wasModified false and the detected terms. Only when nothing was replaced and nothing was
    // detected is the result empty.
    if (!detected.empty())
        return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
    return std::nullopt;
}

bool VocabularyBoostingSession::hasCTCRescoringCandidates(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings) const {
    // Uses the same threshold as `rescore`, so this check and an actual rescoring judge candidates
    // alike.
    return rescorer.hasCTCRescoringCandidates(text, tokenTimings, minSimilarity());
}

}  // namespace tessaphone
