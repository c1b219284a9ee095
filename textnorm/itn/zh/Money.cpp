/*
 * Rewrites Chinese amounts of money: each currency word in CURRENCIES is searched in table order,
 * and the numeral-and-point run right before it is replaced by the currency symbol followed by the
 * written amount. Each row's pass produces a fresh text that the next row searches, so once 美元
 * with an amount is rewritten, its 元 is gone before the bare 元 row runs. A run holding 点 or 點 goes
 * through decimalAmount, any other through integerAmount; an amount that does not read stays as
 * spoken after the symbol.
 */
#include "textnorm/itn/zh/Money.hpp"

#include <array>
#include <utility>

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::money {

namespace {

// Searched in this order: the rows ending in "元" come before the bare "元".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> CURRENCIES = {{
    {"印度卢布", "₹"},
    {"美元", "US$"},
    {"欧元", "€"},
    {"英镑", "£"},
    {"韩元", "₩"},
    {"日元", "JPY¥"},
    {"元", "¥"},
}};

bool isPoint(char32_t c) noexcept { return c == U'点' || c == U'點'; }
bool isAmountChar(char32_t c) noexcept { return cardinal::is_numeral(c) || isPoint(c); }
bool isLargeUnit(char32_t c) noexcept { return c == U'万' || c == U'萬' || c == U'亿' || c == U'億'; }

std::string plain(std::int64_t v) { return std::to_string(v); }

std::optional<std::string> integerAmount(std::string_view run) {
    // 亿 anywhere: the whole number; else a final 万 (or 万 and one 零) is kept as written.
    bool hasYi = false;
    std::size_t wan = std::string_view::npos;
    for (std::size_t i = 0; i < run.size(); i += 3) {
        const char32_t c = cjk::char3At(run, i);
        if (c == U'亿' || c == U'億') hasYi = true;
        if ((c == U'万' || c == U'萬') && wan == std::string_view::npos) wan = i;
    }
    if (!hasYi && wan != std::string_view::npos) {
        const std::string_view after = run.substr(wan + 3);
        // 万 still counts as final with one trailing 零: 三万零 gives 3万, while 三万五千 has more after 万
        // and reads whole as 35000.
        if (after.empty() || after == "零") {
            // Starts at 1 so a bare 万 with nothing before it gives 1万.
            std::int64_t n = 1;
            if (wan > 0) {
                const auto v = cardinal::zh_to_number(run.substr(0, wan));
                if (!v) return std::nullopt;
                n = *v;
            }
            // The 3 bytes at wan are the 万 or 萬 exactly as spoken, so a traditional form stays
            // traditional.
            return plain(n) + std::string(run.substr(wan, 3));
        }
    }
    const auto v = cardinal::zh_to_number(run);
    if (!v) return std::nullopt;
    return plain(*v);
}

// point is the byte offset of the point character in run; a final 万 or 亿 after at least one
// fraction character is kept: 三点五万 gives 3.5万.
std::optional<std::string> decimalAmount(std::string_view run, std::size_t point) {
    const std::string_view whole = run.substr(0, point);
    std::string_view fraction = run.substr(point + 3);
    if (whole.empty() || fraction.empty()) return std::nullopt;
    for (std::size_t i = 0; i < whole.size(); i += 3)
        if (!cardinal::is_numeral(cjk::char3At(whole, i))) return std::nullopt;
    const auto i = cardinal::zh_to_number(whole);
    if (!i) return std::nullopt;
    std::string_view unit;
    if (fraction.size() >= 6 && isLargeUnit(cjk::char3At(fraction, fraction.size() - 3))) {
        unit = fraction.substr(fraction.size() - 3);
        fraction.remove_suffix(3);
    }
    std::string digits;
    // Characters with no digit value are dropped; if none is left the amount does not read.
    for (std::size_t k = 0; k < fraction.size(); k += 3) {
        const int d = cardinal::digit_value(cjk::char3At(fraction, k));
        if (d >= 0) digits.push_back(static_cast<char>('0' + d));
    }
    if (digits.empty()) return std::nullopt;
    return plain(*i) + "." + digits + std::string(unit);
}

// The written amount of a run; the run as written when it does not read.
std::string amountOf(std::string_view run) {
    // 点 is looked for before 點, so a run holding both splits at the 点.
    std::size_t point = run.find("点");
    if (point == std::string_view::npos) point = run.find("點");
    const auto amount = point == std::string_view::npos ? integerAmount(run) : decimalAmount(run, point);
    return amount ? *amount : std::string(run);
}

}  // namespace

std::string process(std::string_view input) {
    std::string text(input);
    for (const auto& [word, symbol] : CURRENCIES) {
        if (text.find(word) == std::string::npos) continue;
        // Only for the bare 元 row: a 公 or 纪 right before it marks the era words 公元 and 纪元, which
        // are kept as written.
        const bool bare = word == "元";
        const std::string_view t = text;
        // t views the text as it stood before this row's pass; the assignment replaces text only
        // after the rewrite is built.
        text = cjk::rewriteAtMarkers(t, word, [&](std::string& out, std::size_t from, std::size_t at) {
            const std::size_t after = at + word.size();
            const std::string_view before = t.substr(0, at);
            const bool era = bare && (before.ends_with("公") || before.ends_with("纪"));
            const std::size_t runStart = era ? at : cjk::runStartBefore(t, at, from, isAmountChar);
            // No amount before the word, or an era word: the text up to and including the word is
            // copied unchanged.
            if (runStart == at) {
                out.append(t.substr(from, after - from));
            } else {
                out.append(t.substr(from, runStart - from));
                out.append(symbol);
                out += amountOf(t.substr(runStart, at - runStart));
            }
            // Returns the byte after the word, up to which this call has written the text.
            return after;
        });
    }
    return text;
}

}  // namespace wordshaper::itn::zh::money
