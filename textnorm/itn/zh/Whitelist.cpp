/*
 * Replaces spoken Chinese terms with their common written abbreviations (人力资源 becomes HR) by plain
 * substring replacement over the whole text, one row at a time, longest spoken form first, so each
 * replacement sees the output of the longer ones.
 */
#include "textnorm/itn/zh/Whitelist.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "textnorm/Text.hpp"

namespace wordshaper::itn::zh::whitelist {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array<Row, 20> WHITELIST = {{
    {"人力资源", "HR"},
    {"自动取款机", "ATM"},
    {"首席执行官", "CEO"},
    {"美国研究生入学考试", "GRE"},
    {"研究生管理专业入学考试", "GMAT"},
    {"全球定位系统", "GPS"},
    {"刷卡机", "POS机"},
    {"数位多功能光碟", "DVD"},
    {"镭射唱片", "CD"},
    {"通用串行总线", "USB"},
    {"统一资源定位符", "URL"},
    {"虚拟专用网络", "VPN"},
    {"网络互联协议", "IP"},
    {"脱氧核糖核酸", "DNA"},
    {"核糖核酸", "RNA"},
    {"平均学分绩点", "GPA"},
    {"发光二极管", "LED"},
    {"可移植文档格式", "PDF"},
    {"社会性网络服务", "SNS"},
    {"博士", "PhD"},
}};

// The rows applied longest spoken form first (a stable order), so a term that holds another wins.
const std::array<Row, 20>& appliedOrder() {
    // Sorted once, on the first call, and reused after.
    static const std::array<Row, 20> rows = [] {
        std::array<Row, 20> sorted = WHITELIST;
        // By byte length: 脱氧核糖核酸 (18 bytes) goes before 核糖核酸 (12 bytes), so DNA is written rather
        // than 脱氧RNA.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Row& a, const Row& b) { return a.first.size() > b.first.size(); });
        return sorted;
    }();
    return rows;
}

}  // namespace

std::string process(std::string_view text) {
    std::string out(text);
    for (const auto& [spoken, written] : appliedOrder())
        if (out.find(spoken) != std::string::npos) out = replaceAll(out, spoken, written);
    return out;
}

}  // namespace wordshaper::itn::zh::whitelist
