#include "textnorm/itn/zh/Date.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::date {

std::string process_suffix(std::string_view text, std::string_view suffix) {
    return cjk::rewriteRunsBefore(text, suffix, cardinal::is_numeral, cjk::neverSkip,
                                  [](std::string& out, std::string_view run) {
                                      const auto v = cardinal::zh_to_number(run);
                                      if (v)
                                          out += std::to_string(*v);
                                      else
                                          out.append(run);
                                  });
}

std::string process(std::string_view text) {
    std::string out(text);
    if (out.find("纪元") != std::string::npos) {
        out = replaceAll(out, "纪元前", "公元前");
        out = replaceAll(out, "纪元", "公元");
    }
    // Years: the digit run right before "年", digit by digit. A run right after a unit character
    // is the end of a numeral read with its units (两千零二十四年): the final numeral pass writes
    // that one whole.
    out = cjk::rewriteRunsBefore(
        out, "年", cardinal::is_digit,
        [](std::string_view t, std::size_t at) {
            const std::size_t start = cjk::runStartBefore(t, at, 0, cardinal::is_digit);
            return start >= 3 && cardinal::is_unit(cjk::char3At(t, start - 3));
        },
        [](std::string& o, std::string_view run) {
            for (std::size_t i = 0; i < run.size(); i += 3)
                o.push_back(static_cast<char>('0' + cardinal::digit_value(cjk::char3At(run, i))));
        });
    out = process_suffix(out, "月");
    return process_suffix(out, "日");
}

}  // namespace wordshaper::itn::zh::date
