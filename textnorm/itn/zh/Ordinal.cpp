#include "textnorm/itn/zh/Ordinal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::ordinal {

std::string process(std::string_view text) {
    static constexpr std::string_view PREFIX = "第";
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(PREFIX, from);
        if (at == std::string_view::npos) break;
        const std::size_t runStart = at + PREFIX.size();
        const std::size_t runEnd = cjk::runEndFrom(text, runStart, cardinal::is_numeral);
        out.append(text.substr(from, runStart - from));
        if (runEnd > runStart) {
            const std::string_view run = text.substr(runStart, runEnd - runStart);
            const auto written = cardinal::format_zh_ordinal(run);
            if (written)
                out += *written;
            else
                out.append(run);
        }
        from = runEnd;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace wordshaper::itn::zh::ordinal
