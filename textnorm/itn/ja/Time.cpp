#include "textnorm/itn/ja/Time.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::time {

// Writes the numeral run before each 時 in digits, with a lone 零 giving "0", and then does the same
// before each 分. A 分 directly followed by の is skipped, where substr(at + 3) steps over the three
// UTF-8 bytes of 分. So text such as "三分の一" stays as written.
std::string process(std::string_view text) {
    const std::string hours = cjk::rewriteRunsBefore(
        text, "時", cardinal::is_numeral, cjk::neverSkip, [](std::string& out, std::string_view run) {
            out += run == "零" ? std::string("0") : cardinal::digits_or_run(run);
        });
    // A "分" before "の" is a fraction, never a minute.
    return cjk::rewriteRunsBefore(
        hours, "分", cardinal::is_numeral,
        [](std::string_view t, std::size_t at) { return t.substr(at + 3).starts_with("の"); },
        [](std::string& out, std::string_view run) { out += cardinal::digits_or_run(run); });
}

}  // namespace wordshaper::itn::ja::time
