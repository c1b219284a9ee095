#include "textnorm/itn/zh/Fraction.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::fraction {

namespace {

constexpr std::string_view MARKER = "分之";
constexpr std::string_view WHOLE_MARKER = "又";

}  // namespace

std::string process(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t seg = 0;
    while (true) {
        const std::size_t at = text.find(MARKER, seg);
        if (at == std::string_view::npos) break;
        const std::size_t after = at + MARKER.size();
        const std::size_t dStart = cjk::runStartBefore(text, at, seg, cardinal::is_numeral);
        const std::size_t nEnd = cjk::runEndFrom(text, after, cardinal::is_numeral);
        const auto d = dStart < at ? cardinal::zh_to_number(text.substr(dStart, at - dStart)) : std::nullopt;
        const auto n = nEnd > after ? cardinal::zh_to_number(text.substr(after, nEnd - after)) : std::nullopt;
        if (!d || !n) {
            out.append(text.substr(seg, after - seg));
            seg = after;
            continue;
        }
        const std::string fraction = std::to_string(*n) + "/" + std::to_string(*d);
        std::string_view prefix = text.substr(seg, dStart - seg);
        bool mixed = false;
        if (prefix.ends_with(WHOLE_MARKER)) {
            const std::size_t markAt = dStart - WHOLE_MARKER.size();
            const std::size_t wStart = cjk::runStartBefore(text, markAt, seg, cardinal::is_numeral);
            if (wStart < markAt) {
                if (const auto w = cardinal::zh_to_number(text.substr(wStart, markAt - wStart))) {
                    out.append(text.substr(seg, wStart - seg));
                    out += std::to_string(*w) + "又" + fraction;
                    mixed = true;
                }
            }
        }
        if (!mixed) {
            out.append(prefix);
            out += fraction;
        }
        seg = nEnd;
    }
    out.append(text.substr(seg));
    return out;
}

}  // namespace wordshaper::itn::zh::fraction
