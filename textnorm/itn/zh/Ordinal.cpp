/*
 * Rewrites the Chinese numeral run after each 第 into the written ordinal from format_zh_ordinal
 * (plain digits, a final 万 or 亿 kept); a run that does not read is appended unchanged.
 */
#include "textnorm/itn/zh/Ordinal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::ordinal {

std::string process(std::string_view text) {
    return cjk::rewriteRunsAfter(text, "第", cardinal::is_numeral,
                                 [](std::string& out, std::string_view run) {
                                     if (const auto written = cardinal::format_zh_ordinal(run))
                                         out += *written;
                                     else
                                         out.append(run);
                                 });
}

}  // namespace wordshaper::itn::zh::ordinal
