#include "textnorm/CustomRules.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/Text.hpp"

namespace wordshaper {

namespace {

struct Rule {
    std::string spoken;
    std::string written;
};

struct RuleList {
    std::shared_mutex lock;
    std::vector<Rule> rules;
    // The number of rules, written under the lock after each change, so that a span is refused
    // without the lock while there are none (the usual case).
    std::atomic<std::size_t> count{0};
};

RuleList& CUSTOM_RULES() {
    static RuleList list;
    return list;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    // Everything that can fail is done before the list is touched.
    Rule rule{platform::text::lowercased(spoken), std::string(written)};
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    for (Rule& existing : list.rules) {
        if (existing.spoken == rule.spoken) {
            existing.written.swap(rule.written);
            return;
        }
    }
    list.rules.push_back(std::move(rule));  // leaves the list unchanged if it throws
    list.count.store(list.rules.size(), std::memory_order_release);
}

bool remove_rule(std::string_view spoken) {
    const std::string key = platform::text::lowercased(spoken);
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    const auto removed = std::erase_if(list.rules, [&](const Rule& r) { return r.spoken == key; });
    list.count.store(list.rules.size(), std::memory_order_release);
    return removed > 0;
}

void clear_rules() {
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    list.rules.clear();
    list.count.store(0, std::memory_order_release);
}

std::uint64_t rule_count() {
    RuleList& list = CUSTOM_RULES();
    std::shared_lock guard(list.lock);
    return list.rules.size();
}

std::optional<std::string> custom_rules::parse(std::string_view text) {
    RuleList& list = CUSTOM_RULES();
    if (list.count.load(std::memory_order_acquire) == 0) return std::nullopt;  // the usual case
    std::shared_lock guard(list.lock);
    if (list.rules.empty()) return std::nullopt;
    const std::string lowered = platform::text::lowercased(text);
    const std::string_view key = trim(lowered);
    for (const Rule& rule : list.rules) {
        if (rule.spoken == key) return rule.written;
    }
    return std::nullopt;
}

}  // namespace wordshaper
