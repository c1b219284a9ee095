#include "textnorm/itn/ja/Ordinal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::ordinal {

std::string process(std::string_view text) {
    const std::string suffixed = cjk::rewriteRunsBefore(
        text, "番目", cardinal::is_numeral, cjk::neverSkip,
        [](std::string& out, std::string_view run) { out += cardinal::digits_or_run(run); });
    // The numeral run after each "第".
    static constexpr std::string_view PREFIX = "第";
    const std::string_view t = suffixed;
    std::string out;
    out.reserve(t.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t at = t.find(PREFIX, from);
        if (at == std::string_view::npos) break;
        const std::size_t runStart = at + PREFIX.size();
        const std::size_t runEnd = cjk::runEndFrom(t, runStart, cardinal::is_numeral);
        out.append(t.substr(from, runStart - from));
        if (runEnd > runStart) out += cardinal::digits_or_run(t.substr(runStart, runEnd - runStart));
        from = runEnd;
    }
    out.append(t.substr(from));
    return out;
}

}  // namespace wordshaper::itn::ja::ordinal
