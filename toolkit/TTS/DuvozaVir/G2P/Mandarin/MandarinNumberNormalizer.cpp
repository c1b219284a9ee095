/*
 * Rewrites the digits in Mandarin text as hanzi by running a fixed list of regex rules in order,
 * each over the whole output of the one before. Dates, clock times, money, percentages, fractions
 * and decimals are therefore spelled before the last rule reaches any remaining bare integer.
 * Patterns and transforms are paired by index when the pipeline is first built. Each transform
 * builds its words from cardinal for integers, decimal for numbers with a point and digitString
 * for years and overlong values.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Regex.hpp"

namespace tessaphone::MandarinNumberNormalizer {

namespace {

constexpr std::array<const char*, 10> kDigitWords = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Unit of each four-digit group, counting from the lowest, whose unit is empty; the four entries
// cap cardinal at four groups.
constexpr std::array<const char*, 4> kGroupUnits = {"", "万", "亿", "兆"};

using Groups = std::vector<std::string>;
using Transform = std::function<std::string(const Groups&)>;

// One pipeline step: the compiled run form of a pattern and the transform that turns its capture
// groups into replacement text.
struct Rule {
    platform::text::Regex pattern;
    Transform transform;
};

// Accepts an optional leading '+' or '-' followed only by digits. Empty text, any other character
// or a value outside int64_t yields nullopt, so callers keep the text or spell it digit by digit.
std::optional<int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    if (digits.front() == '-' && digits.size() == 1) return std::nullopt;
    return value;
}

// A group that does not parse, such as an empty unmatched one, is returned unchanged rather than
// spelled.
std::string intToHanzi(std::string_view s) {
    const auto value = parseInt64(s);
    return value ? cardinal(*value) : std::string(s);
}

// Spells 1 to 9999 within one group; zero gives an empty string so cardinal can skip it. A 零 fills
// a gap inside the group: 1005 has q=1, h=0, t=0, o=5, giving 一千零五. Only in the highest group do
// 10 to 19 drop the leading 一, so 12 there is 十二 but 一十二 in a lower group.
std::string fourDigitChunk(int64_t n, bool isHighest) {
    if (n == 0) return "";
    const int64_t q = n / 1000;
    const int64_t h = n / 100 % 10;
    const int64_t t = n / 10 % 10;
    const int64_t o = n % 10;
    std::string out;
    if (q > 0) out += std::string(kDigitWords[q]) + "千";
    if (h > 0) out += std::string(kDigitWords[h]) + "百";
    else if (q > 0 && t > 0) out += "零";
    if (t > 0) {
        if (n < 20 && isHighest) out += "十";
        else out += std::string(kDigitWords[t]) + "十";
    } else if (o > 0 && (q > 0 || h > 0)) {
        out += "零";
    }
    if (o > 0) out += kDigitWords[o];
    return out;
}

// The patterns of the rule table, each with the form the pipeline runs. A run form matches exactly
// what its written form matches (the same ranges and groups) but stays linear on long digit runs:
// `[\d]` is `\d` as a bracketed set, which ICU loops without a backtrack entry per digit, and
// `(?<![\d])` skips the starts inside a digit run where the written form retries the run up to
// its end. Those retries cannot succeed: from any start in a run, `\d+` reaches the same end and
// meets the same character after it, and no match of these rules ends inside a run, so a run is
// always tried from its first digit.
const std::vector<RulePattern>& patternTable() {
    static const std::vector<RulePattern> table = {
        {R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])"},
        {R"((\d{4})年(\d{1,2})月)", R"((\d{4})年(\d{1,2})月)"},
        {R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)"},
        {R"((\d{4})年)", R"((\d{4})年)"},
        {R"((\d{1,2}):(\d{2}):(\d{2}))", R"((\d{1,2}):(\d{2}):(\d{2}))"},
        {R"((\d{1,2}):(\d{2}))", R"((\d{1,2}):(\d{2}))"},
        {R"([¥￥](\d+(?:\.\d+)?))", R"([¥￥]([\d]+(?:\.[\d]+)?))"},
        {R"(\$(\d+(?:\.\d+)?))", R"(\$([\d]+(?:\.[\d]+)?))"},
        {R"(€(\d+(?:\.\d+)?))", R"(€([\d]+(?:\.[\d]+)?))"},
        {R"(£(\d+(?:\.\d+)?))", R"(£([\d]+(?:\.[\d]+)?))"},
        {R"((\d+(?:\.\d+)?)%)", R"((?<![\d])([\d]+(?:\.[\d]+)?)%)"},
        {R"((\d+)/(\d+))", R"((?<![\d])([\d]+)/([\d]+))"},
        {R"(\d+\.\d+)", R"((?<![\d])[\d]+\.[\d]+)"},
        {R"(\d+)", R"([\d]+)"},
    };
    return table;
}

// Built on the first call. The count check throws logic_error if patterns and transforms drift
// apart. Order matters: a rule sees only the digits that earlier rules left, so 2024年5月1日 is read
// as a date before the integer rule can reach 2024.
const std::vector<Rule>& pipeline() {
    static const std::vector<Rule> rules = [] {
        // Serves both the 年月日 form and the dash or slash form, whose three groups sit at the same
        // indices; the year goes digit by digit, so 2024 gives 二零二四年.
        const auto ymd = [](const Groups& g) {
            return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
        };
        const auto money = [](const char* unit) {
            return [unit](const Groups& g) { return decimal(g[1]) + unit; };
        };
        // Fractions are read denominator first: for 3/4, group 2 gives 四 and group 1 gives 三,
        // producing 四分之三.
        const std::vector<Transform> transforms = {
            ymd,
            [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; },
            ymd,
            [](const Groups& g) { return digitString(g[1]) + "年"; },
            [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒"; },
            [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; },
            money("元"),
            money("美元"),
            money("欧元"),
            money("英镑"),
            [](const Groups& g) { return "百分之" + decimal(g[1]); },
            [](const Groups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); },
            [](const Groups& g) { return decimal(g[0]); },
            [](const Groups& g) { return intToHanzi(g[0]); },
        };
        const auto& patterns = patternTable();
        if (patterns.size() != 14 || transforms.size() != patterns.size())
            throw std::logic_error("Mandarin number rules have a wrong count");
        std::vector<Rule> list;
        for (std::size_t i = 0; i < patterns.size(); ++i)
            list.push_back(Rule{platform::text::Regex(patterns[i].run), transforms[i]});
        return list;
    }();
    return rules;
}

// Copies the text between matches unchanged and replaces each match with the transform's output,
// with previous marking the end of the last replaced match. Group 0 is the whole match, and a
// group that took no part becomes an empty string.
std::string applyRule(const Rule& rule, const std::string& text) {
    std::vector<platform::text::Regex::Match> matches;
    try {
        matches = rule.pattern.matches(text);
    } catch (const platform::text::RegexMatchLimitError&) {
        return text;  // a text the rule cannot be matched over stays as it is
    }
    if (matches.empty()) return text;
    std::string out;
    size_t previous = 0;
    for (const auto& match : matches) {
        out.append(text, previous, match.range.location - previous);
        Groups groups;
        for (size_t i = 0; i < match.groups.size(); ++i) {
            groups.emplace_back(match.group(text, i).value_or(std::string_view()));
        }
        out += rule.transform(groups);
        previous = match.range.end();
    }
    out.append(text, previous);
    return out;
}

}  // namespace

const std::vector<RulePattern>& rulePatterns() { return patternTable(); }

std::string normalize(std::string_view text) {
    std::string out(text);
    for (const auto& rule : pipeline()) out = applyRule(rule, out);
    return out;
}

// Example: 10010 splits into groups [10, 1] from the lowest. The higher group writes 一万. The lower
// one is nonzero, below 1000 and follows written text, so 零 comes first, and as it is not the
// highest group, 10 is 一十, giving 一万零一十. Zero groups are skipped, so 100000000 is 一亿.
std::string cardinal(int64_t n) {
    if (n == 0) return "零";
    // The magnitude is taken unsigned so that the smallest value has one too (read digit by digit).
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::vector<int64_t> groups;
    for (uint64_t rest = magnitude; rest > 0; rest /= 10000) groups.push_back(static_cast<int64_t>(rest % 10000));
    std::string out = n < 0 ? "负" : "";
    // More than four groups means at least 10^16, which has no unit here, so the value is read
    // digit by digit after any 负.
    if (groups.size() > kGroupUnits.size()) return out + digitString(std::to_string(magnitude));
    bool written = false;
    for (size_t i = groups.size(); i-- > 0;) {
        const int64_t group = groups[i];
        if (group == 0) continue;
        if (written && group < 1000) out += "零";
        out += fourDigitChunk(group, !written);
        out += kGroupUnits[i];
        written = true;
    }
    return out;
}

// The integer part uses cardinal when it parses and digitString otherwise; the fraction is always
// read digit by digit after 点. Trailing zeros are trimmed down to one digit, so 3.50 reads 三点五,
// and 3.00 or 3. reads just 三.
std::string decimal(std::string_view s) {
    const size_t point = s.find('.');
    const std::string_view integer = s.substr(0, point);
    const auto integerWords = [&] {
        const auto value = parseInt64(integer);
        return value ? cardinal(*value) : digitString(integer);
    };
    if (point == std::string_view::npos) return integerWords();
    std::string_view fraction = s.substr(point + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
    if (fraction.empty() || fraction == "0") return integerWords();
    return integerWords() + "点" + digitString(fraction);
}

// Walks user-perceived characters; any character whose whole-number value is 0 to 9 is read as
// that digit.
std::string digitString(std::string_view s) {
    std::string out;
    for (const std::string_view character : platform::text::characters(s)) {
        if (character == "-") {
            out += "负";
        } else if (character == ".") {
            out += "点";
        } else if (const auto value = platform::text::wholeNumberValue(character); value && *value >= 0 && *value <= 9) {
            out += kDigitWords[static_cast<size_t>(*value)];
        }
    }
    return out;
}

}  // namespace tessaphone::MandarinNumberNormalizer
