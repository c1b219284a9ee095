#include "textnorm/SpanSearch.hpp"

#include <algorithm>
#include <vector>

#include "textnorm/Pretokenizer.hpp"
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

    std::string out;
    std::string spanText;
    std::size_t p = 0;
    while (p < n) {
        std::optional<SpanResult> best;
        std::size_t bestEnd = p;
        for (std::size_t end = std::min(n, p + span); end > p; --end) {
            spanText.clear();
            std::size_t words = 1;
            for (std::size_t i = p; i < end; ++i) {
                if (i > p) {
                    spanText.append(tokens[i].separator);
                    if (!tokens[i].separator.empty()) ++words;
                }
                spanText.append(tokens[i].text);
            }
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
