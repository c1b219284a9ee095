#include "textnorm/SpanSearch.hpp"

#include <algorithm>
#include <vector>

#include "textnorm/Pretokenizer.hpp"
#include "textnorm/SentenceIndex.hpp"
#include "textnorm/Text.hpp"

namespace wordshaper {

std::string span_search(std::string_view text, std::uint32_t limit, bool replaceGraveAccents,
                        SpanChain chain) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    const std::vector<Pretoken> tokens =
        replaceGraveAccents ? pretokenize(replaceAll(trimmed, "``", "\"")) : pretokenize(trimmed);
    const std::size_t n = tokens.size();
    const std::size_t span = std::max<std::uint32_t>(limit, 1);

    // The tokens joined by their separators, once: every span is a view into it, and its index
    // serves the taggers' marker filters.
    std::string joined;
    std::vector<std::size_t> starts(n), ends(n);
    std::vector<std::size_t> wordsBefore(n + 1, 0);  // spaced words started before each token
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) joined.append(tokens[i].separator);
        starts[i] = joined.size();
        joined.append(tokens[i].text);
        ends[i] = joined.size();
        wordsBefore[i + 1] = wordsBefore[i] + (i > 0 && !tokens[i].separator.empty() ? 1 : 0);
    }
    const SentenceIndex index(joined);

    std::string out;
    std::size_t p = 0;
    while (p < n) {
        std::optional<SpanResult> best;
        std::size_t bestEnd = p;
        for (std::size_t end = std::min(n, p + span); end > p; --end) {
            const std::string_view spanText =
                std::string_view(joined).substr(starts[p], ends[end - 1] - starts[p]);
            // Words: one, plus one for each later token of the span with a separator.
            const std::size_t words = 1 + wordsBefore[end] - wordsBefore[p + 1];
            std::optional<SpanResult> result = chain(spanText, words);
            if (!result) continue;
            if (trim(result->replacement).empty() || result->replacement == spanText) continue;
            // Spans are tried longest first, so no later candidate can be longer or end at the
            // same index: the first accepted one is the best, and the shorter ones need no run.
            best = std::move(result);
            bestEnd = end;
            break;
        }
        if (best) {
            push_detokenized(out, tokens[p].separator, best->replacement);
            p = bestEnd;
        } else {
            push_detokenized(out, tokens[p].separator, tokens[p].text);
            ++p;
        }
    }
    return out;
}

}  // namespace wordshaper
