/*
 * Cuts text into chunks for synthesis. chunk normalises the text; splitIntoBestSentences then
 * prepares the prompt, tokenises it once, finds sentence boundaries after runs of end-mark tokens,
 * and greedily packs consecutive sentences under the budget. Sentence text is decoded from token
 * slices, so chunks are the tokenizer's round trip rather than substrings of the input.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextChunker.hpp"

#include <algorithm>
#include <span>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromScalar.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextNormalizer.hpp"

namespace tessaphone {

namespace {

std::string trimmed(const std::string& text) {
    return platform::text::fromScalars(KestromScalar::trimWhitespace(platform::text::scalars(text)));
}

}  // namespace

std::vector<std::string> KestromTextChunker::chunk(const std::string& text,
                                                   const KestromChunkTokenizer& tokenizer,
                                                   int64_t maxTokens) {
    return splitIntoBestSentences(KestromTextNormalizer::normalize(text), tokenizer, maxTokens);
}

std::vector<std::string> KestromTextChunker::splitIntoBestSentences(const std::string& text,
                                                                    const KestromChunkTokenizer& tokenizer,
                                                                    int64_t maxTokens) {
    const std::string prepared = trimmed(KestromTextNormalizer::prepareTextPrompt(text).text);
    const std::vector<int64_t> tokens = tokenizer.encode(prepared);
    // The first id of the sentence-end text is its word-start piece, not an end mark.
    std::vector<int64_t> enders = tokenizer.encode(".!...?");
    // When the end-mark text encodes to a single id, nothing is removed, and that id itself counts
    // as an ender.
    if (enders.size() >= 2) enders.erase(enders.begin());
    auto isEnder = [&](int64_t id) { return std::find(enders.begin(), enders.end(), id) != enders.end(); };

    std::vector<std::size_t> boundaries = {0};
    for (std::size_t p = 1; p < tokens.size(); ++p) {
        // A boundary falls at the first non-ender after an ender, so a run such as "?!" stays
        // inside one sentence. An empty token list leaves the single span 0..0.
        if (!isEnder(tokens[p]) && isEnder(tokens[p - 1])) boundaries.push_back(p);
    }
    boundaries.push_back(tokens.size());

    std::vector<std::string> chunks;
    std::string current;
    int64_t count = 0;
    for (std::size_t b = 0; b + 1 < boundaries.size(); ++b) {
        const std::span<const int64_t> ids(tokens.data() + boundaries[b], boundaries[b + 1] - boundaries[b]);
        const std::string sentence = tokenizer.decode(ids);
        const auto size = static_cast<int64_t>(ids.size());
        // Greedy packing with maxTokens 50 and sentences of 30, 15 and 10 tokens: the first two
        // join (45), and the third starts a new chunk because 55 exceeds 50. An empty current
        // always takes the next sentence, so an oversized sentence still becomes a chunk.
        if (current.empty()) {
            current = sentence;
            count = size;
        } else if (count + size > maxTokens) {
            chunks.push_back(trimmed(current));
            current = sentence;
            count = size;
        } else {
            current += " " + sentence;
            count += size;
        }
    }
    if (!current.empty()) chunks.push_back(trimmed(current));
    return chunks;
}

}  // namespace tessaphone
