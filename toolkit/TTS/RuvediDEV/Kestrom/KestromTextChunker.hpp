#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/TTS/RuvediDEV/Kestrom/KestromChunkTokenizer.hpp"

namespace tessaphone {

/// Cuts text for the `kestrom31m` small pack into chunks of whole sentences whose token count stays
/// within a budget, so that each chunk can be synthesised on its own. A sentence longer than the
/// budget is a chunk of its own; it is never split.
class KestromTextChunker {
public:
    /// The recommended budget.
    static constexpr int64_t maxTokensPerChunk = 50;

    KestromTextChunker() = delete;

    /// Normalises the text, then packs its sentences (`splitIntoBestSentences`).
    static std::vector<std::string> chunk(const std::string& text, const KestromChunkTokenizer& tokenizer,
                                          int64_t maxTokens);
    /// Packs the sentences of the prepared prompt of `text`: sentences end after a run of ".", "!"
    /// and "?" tokens; consecutive sentences share a chunk while their token counts sum to at most
    /// `maxTokens`. Tokenizer errors are passed on.
    static std::vector<std::string> splitIntoBestSentences(const std::string& text,
                                                           const KestromChunkTokenizer& tokenizer,
                                                           int64_t maxTokens);
};

}  // namespace tessaphone
