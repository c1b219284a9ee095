#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wordshaper {

/// A chain's answer for one span: the replacement exactly as the tagger returned it and the
/// score of the chain position that gave it (chains without scores give 0).
struct SpanResult {
    std::string replacement;
    std::uint8_t score = 0;
};

/// A chain run on one span: the span text (tokens joined by their separators) and its number of
/// space-separated words. A light non-owning callable reference (the callable outlives the call).
class SpanChain {
public:
    template <class F>
    SpanChain(const F& f)  // NOLINT: implicit on purpose, like a function reference
        : object_(&f), call_([](const void* o, std::string_view text, std::size_t words) {
              return (*static_cast<const F*>(o))(text, words);
          }) {}

    std::optional<SpanResult> operator()(std::string_view text, std::size_t words) const {
        return call_(object_, text, words);
    }

private:
    const void* object_;
    std::optional<SpanResult> (*call_)(const void*, std::string_view, std::size_t);
};

/// The span search every sentence driver uses: trims the text (empty gives ""), optionally
/// replaces each pair of grave accents by a quotation mark (the written-to-spoken drivers),
/// pretokenizes, and at each position keeps the longest span (at most `limit` tokens; 0 works as
/// 1) whose replacement, trimmed, is not empty and differs from the span text. Each
/// span is tried once per length, longest first, so the first accepted one wins; unreplaced tokens
/// pass through. The score only orders candidates of equal span, which one position never has.
std::string span_search(std::string_view text, std::uint32_t limit, bool replaceGraveAccents,
                        SpanChain chain);

}  // namespace wordshaper
