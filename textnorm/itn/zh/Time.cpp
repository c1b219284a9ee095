/*
 * Rewrites spoken Chinese times: clock times around 点 or 點 (with 半, 刻, 分 and 秒) and durations
 * ending in 分钟 or 秒钟. process walks the text in segments: firstMatch finds the earliest match
 * after the segment start, the text before it is copied, its written form appended, and the next
 * search starts at the match's end. clockAt tries the longer clock shapes first and falls back to
 * the hour alone.
 */
#include "textnorm/itn/zh/Time.hpp"

#include <optional>

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::time {

namespace {

// A rewrite found by firstMatch: the byte range of the spoken text to replace and the form written
// in its place.
struct Match {
    std::size_t begin;  // first byte of the matched text
    std::size_t end;    // byte after it
    std::string written;
};

// Pads to at least two digits: 7 gives 07, while 45 and 123 stay as they are.
std::string twoDigits(std::int64_t v) {
    std::string digits = std::to_string(v);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

std::optional<std::int64_t> readRun(std::string_view text, std::size_t begin, std::size_t end) {
    // An empty range means no numeral precedes the marker, so a lone 点 or 分钟 is never read as a
    // time.
    if (end == begin) return std::nullopt;
    return cardinal::zh_to_number(text.substr(begin, end - begin));
}

// The clock time whose point stands at `p`; `runStart` begins the hour run.
std::optional<Match> clockAt(std::string_view text, std::size_t segEnd, std::size_t runStart, std::size_t p,
                             std::int64_t h) {
    // 点 and 點 are three bytes each in UTF-8, so after is the first byte past the point.
    const std::size_t after = p + 3;
    const std::string hour = std::to_string(h) + "点";
    // A point at the end of the text gives the hour alone: 三点 gives 3点.
    if (after >= segEnd) return Match{runStart, after, hour};
    const char32_t next = cjk::char3At(text, after);
    // 三点半 gives 3点半.
    if (next == U'半') return Match{runStart, after + 3, hour + "半"};
    const std::size_t minuteEnd = cjk::runEndFrom(text, after, cardinal::is_numeral);
    // 十点十五分 gives 10:15; with 三十秒 after it, 10:15:30, since the seconds run must end in 秒 and
    // read.
    if (minuteEnd > after) {
        const char32_t unit = cjk::char3At(text, minuteEnd);
        if (unit == U'分') {
            if (const auto m = readRun(text, after, minuteEnd)) {
                const std::size_t secStart = minuteEnd + 3;
                const std::size_t secEnd = cjk::runEndFrom(text, secStart, cardinal::is_numeral);
                if (secEnd > secStart && cjk::char3At(text, secEnd) == U'秒') {
                    if (const auto s = readRun(text, secStart, secEnd))
                        return Match{runStart, secEnd + 3,
                                     twoDigits(h) + ":" + twoDigits(*m) + ":" + twoDigits(*s)};
                }
                return Match{runStart, minuteEnd + 3, twoDigits(h) + ":" + twoDigits(*m)};
            }
        } else if (unit == U'刻') {
            if (const auto m = readRun(text, after, minuteEnd))
                return Match{runStart, minuteEnd + 3, hour + std::to_string(*m) + "刻"};
        }
    }
    // Reached when the run from the point did not give minutes: the 零 is skipped and the run after
    // it must end in 分 and read, giving hh:mm.
    if (next == U'零') {
        const std::size_t start = after + 3;
        const std::size_t end = cjk::runEndFrom(text, start, cardinal::is_numeral);
        if (end > start && cjk::char3At(text, end) == U'分') {
            if (const auto m = readRun(text, start, end))
                return Match{runStart, end + 3, twoDigits(h) + ":" + twoDigits(*m)};
        }
    }
    // A digit right after the point with no unit that reads means no time here: 三点五 gives no
    // match, while 三点钟 gives 3点 and leaves 钟.
    if (!cardinal::is_digit(next)) return Match{runStart, after, hour};
    return std::nullopt;
}

// The first match in text[segStart, size), its first position never a trigger.
std::optional<Match> firstMatch(std::string_view text, std::size_t segStart) {
    std::size_t p = segStart;
    // Steps past the first character: a marker there has no numeral before it inside the segment.
    if (p < text.size()) p += cjk::charLength(text, p);
    for (; p < text.size(); p += cjk::charLength(text, p)) {
        const char32_t c = cjk::char3At(text, p);
        // A duration: 五分钟 gives 5分钟, and p + 6 spans the two three-byte marker characters; a run
        // that does not read lets the scan go on.
        if ((c == U'分' || c == U'秒') && cjk::char3At(text, p + 3) == U'钟') {
            const std::size_t runStart = cjk::runStartBefore(text, p, segStart, cardinal::is_numeral);
            if (const auto n = readRun(text, runStart, p))
                return Match{runStart, p + 6, std::to_string(*n) + (c == U'分' ? "分钟" : "秒钟")};
            continue;
        }
        if (c == U'点' || c == U'點') {
            const std::size_t runStart = cjk::runStartBefore(text, p, segStart, cardinal::is_numeral);
            const auto h = readRun(text, runStart, p);
            if (!h) continue;
            // clockAt gets the text's full size as its end, so minutes and seconds may be looked
            // for up to the end of the text.
            if (auto m = clockAt(text, text.size(), runStart, p, *h)) return m;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string process(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t segStart = 0;
    while (segStart < text.size()) {
        // Every match ends past its marker, and so past segStart, so the loop always advances.
        const auto m = firstMatch(text, segStart);
        if (!m) break;
        out.append(text.substr(segStart, m->begin - segStart));
        out += m->written;
        segStart = m->end;
    }
    if (segStart < text.size()) out.append(text.substr(segStart));
    return out;
}

}  // namespace wordshaper::itn::zh::time
