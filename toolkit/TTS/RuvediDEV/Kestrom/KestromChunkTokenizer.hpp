#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaphone {

/// A tokenizer the Kestrom chunker counts tokens with. Either call may throw; the chunker passes
/// the error on.
class KestromChunkTokenizer {
public:
    virtual ~KestromChunkTokenizer() = default;
    /// Text to token ids.
    virtual std::vector<int64_t> encode(const std::string& text) const = 0;
    /// Token ids back to text.
    virtual std::string decode(std::span<const int64_t> ids) const = 0;
};

}  // namespace tessaphone
