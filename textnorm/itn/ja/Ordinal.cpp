#include "textnorm/itn/ja/Ordinal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::ordinal {

// Writes numeral runs in digits in two passes: first the run before each 番目, then the run after
// each 第 in that result. Runs that do not read stay as they are, and no commas are written.
std::string process(std::string_view text) {
    const std::string suffixed = cjk::rewriteRunsBefore(
        text, "番目", cardinal::is_numeral, cjk::neverSkip,
        [](std::string& out, std::string_view run) { out += cardinal::digits_or_run(run); });
    // The numeral run after each "第".
    return cjk::rewriteRunsAfter(
        suffixed, "第", cardinal::is_numeral,
        [](std::string& out, std::string_view run) { out += cardinal::digits_or_run(run); });
}

}  // namespace wordshaper::itn::ja::ordinal
