/*
 * Gives every term of a loaded list the CTC ids of a model set's tokenizer. The model set is
 * downloaded and loaded first, then the list file, then the tokenizer from the variant's default
 * cache directory; the list and the models are returned together.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext+CtcTokens.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace tessaphone {

CustomVocabularyContext::LoadedWithCtcTokens CustomVocabularyContext::loadWithCtcTokens(
    const std::string& path, CtcModelVariant ctcVariant) {
    const std::filesystem::path folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    CustomVocabularyContext vocabulary = loadVocabularyFile(path);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));

    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(vocabulary.terms.size());
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        std::vector<int64_t> ids = tokenizer->encode(term.text);
        // A term that encodes to no ids is dropped, and every kept term is rebuilt without
        // tokenIds.
        if (ids.empty()) continue;
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids),
                           term.minSimilarity);
    }
    vocabulary.terms = std::move(terms);
    return {std::move(vocabulary), std::move(models)};
}

}  // namespace tessaphone
