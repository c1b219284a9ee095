/*
 * Rewrites Japanese dates through a fixed sequence of whole-text passes, each feeding the next.
 * Weekday names first become bracketed short forms, then numeral ranges joined by から are
 * rewritten. After that, numeral runs before 世紀, 年代, 年, 月 and 日 are written in digits. The 年 pass
 * skips a 年 followed by 代, and the 日 pass skips a 日 right after an opening parenthesis.
 */
#include "textnorm/itn/ja/Date.hpp"

#include <array>
#include <utility>

#include "textnorm/Text.hpp"
#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::date {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WEEKDAYS = {{
    {"月曜日", "(月)"},
    {"火曜日", "(火)"},
    {"水曜日", "(水)"},
    {"木曜日", "(木)"},
    {"金曜日", "(金)"},
    {"土曜日", "(土)"},
    {"日曜日", "(日)"},
}};

void writeDigits(std::string& out, std::string_view run) { out += cardinal::digits_or_run(run); }

// For each から, a range is rewritten only if a numeral run ends at the marker (not reaching back
// before `from`) and another starts right after it. Both must read, and the text after the second
// run must begin with 日, 月 or 年代. For example, "三から五日" becomes "3〜5日". Otherwise the text through
// the marker is copied and the scan resumes after it.
std::string ranges(std::string_view text) {
    static constexpr std::string_view FROM = "から";
    return cjk::rewriteAtMarkers(text, FROM, [text](std::string& out, std::size_t from, std::size_t at) {
        const std::size_t aStart = cjk::runStartBefore(text, at, from, cardinal::is_numeral);
        const std::size_t bStart = at + FROM.size();
        const std::size_t bEnd = cjk::runEndFrom(text, bStart, cardinal::is_numeral);
        const std::string_view after = text.substr(bEnd);
        const std::string_view a = text.substr(aStart, at - aStart);
        const std::string_view b = text.substr(bStart, bEnd - bStart);
        if (!a.empty() && !b.empty() &&
            (after.starts_with("日") || after.starts_with("月") || after.starts_with("年代"))) {
            const auto va = cardinal::kanji_to_number(a);
            const auto vb = cardinal::kanji_to_number(b);
            if (va && vb) {
                // Only the text before the first run is copied here, since both runs are replaced
                // by their digits.
                out.append(text.substr(from, aStart - from));
                out += std::to_string(*va);
                out += "〜";
                out += std::to_string(*vb);
                return bEnd;
            }
        }
        out.append(text.substr(from, bStart - from));
        return bStart;
    });
}

}  // namespace

std::string process_suffix(std::string_view text, std::string_view suffix) {
    return cjk::rewriteRunsBefore(text, suffix, cardinal::is_numeral, cjk::neverSkip, writeDigits);
}

std::string process(std::string_view text) {
    std::string out(text);
    for (const auto& [name, written] : WEEKDAYS)
        if (out.find(name) != std::string::npos) out = replaceAll(out, name, written);
    out = ranges(out);
    out = process_suffix(out, "世紀");
    out = process_suffix(out, "年代");
    out = cjk::rewriteRunsBefore(
        out, "年", cardinal::is_numeral,
        [](std::string_view t, std::size_t at) { return t.substr(at + 3).starts_with("代"); }, writeDigits);
    out = process_suffix(out, "月");
    out = cjk::rewriteRunsBefore(
        out, "日", cardinal::is_numeral,
        [](std::string_view t, std::size_t at) {
            const std::string_view before = t.substr(0, at);
            return before.ends_with("(") || before.ends_with("（");
        },
        writeDigits);
    return out;
}

}  // namespace wordshaper::itn::ja::date
