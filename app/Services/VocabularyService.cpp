/*
 * Keeps the user's spoken-to-written replacements in a map, stored in user defaults as one JSON
 * object of strings, and compiles each pair into a case-insensitive whole-word regex applied to
 * transcripts. Loading collapses keys, trims values and drops pairs that match the legacy table,
 * then writes storage back only if that tidying changed something. Every change goes through
 * setTable, which calls willChange before swapping the map. persistCustomReplacements then writes
 * the JSON and rebuilds compiledReplacements_, so the compiled list follows each stored change.
 */
#include "app/Services/VocabularyService.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/GeneralCategory.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace vesk {

namespace text = platform::text;

namespace {

// Replacements earlier versions shipped built in. They are no longer applied;
// the same pairs are purged from the user's table when it is loaded.
const std::vector<std::pair<const char*, const char*>>& legacyBuiltInExactReplacements() {
    // Built once on first call; loadFromStorage compares each stored pair against it by normalized
    // spoken key and exact written text.
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"a p i", "API"},
        {"j son", "JSON"},
        {"h t t p", "HTTP"},
        {"h t t p s", "HTTPS"},
        {"s q l", "SQL"},
        {"c s s", "CSS"},
        {"h t m l", "HTML"},
        {"x m l", "XML"},
        {"s d k", "SDK"},
        {"i d e", "IDE"},
        {"c l i", "CLI"},
        {"u r l", "URL"},
        {"u i", "UI"},
        {"u x", "UX"},
        {"a i", "AI"},
        {"m l", "ML"},
        {"l l m", "LLM"},
        {"g p u", "GPU"},
        {"c p u", "CPU"},
        {"r a m", "RAM"},
        {"s s h", "SSH"},
        {"f t p", "FTP"},
        {"d n s", "DNS"},
        {"a w s", "AWS"},
        {"g c p", "GCP"},
        {"c i c d", "CI/CD"},
        {"c i / c d", "CI/CD"},
        {"ci cd", "CI/CD"},
        {"ci c d", "CI/CD"},
        {"c i cd", "CI/CD"},
        {"cicd", "CI/CD"},
        {"d b", "DB"},
        {"o s", "OS"},
        {"i o s", "iOS"},
        {"j w t", "JWT"},
        {"o auth", "OAuth"},
        {"pie torch", "PyTorch"},
        {"pie torshe", "PyTorch"},
        {"tensor flow", "TensorFlow"},
        {"java script", "JavaScript"},
        {"type script", "TypeScript"},
        {"node js", "Node.js"},
        {"next js", "Next.js"},
        {"an x gs", "Next.js"},
        {"an x js", "Next.js"},
        {"annex js", "Next.js"},
        {"next g s", "Next.js"},
        {"nexjs", "Next.js"},
        {"view js", "Vue.js"},
        {"vue js", "Vue.js"},
        {"react native", "React Native"},
        {"get hub", "GitHub"},
        {"git hub", "GitHub"},
        {"git lab", "GitLab"},
        {"bit bucket", "Bitbucket"},
        {"docker compose", "Docker Compose"},
        {"post gress", "PostgreSQL"},
        {"post gres", "PostgreSQL"},
        {"postgres q l", "PostgreSQL"},
        {"mongo d b", "MongoDB"},
        {"graph q l", "GraphQL"},
        {"graph ql", "GraphQL"},
        {"rest api", "REST API"},
        {"super base", "Supabase"},
        {"supa base", "Supabase"},
        {"fire base", "Firebase"},
        {"tail wind", "Tailwind"},
        {"ver sell", "Vercel"},
    };
    return table;
}

// Strips whitespace and newlines at both ends only; inner spacing is kept.
std::string trimmed(const std::string& value) {
    return text::trimmingCharacters(value, text::CharacterSet::whitespacesAndNewlines());
}

}  // namespace

// Constructed on first call, which also loads the table from storage.
VocabularyService& VocabularyService::shared() {
    static VocabularyService service(platform::desktop::UserDefaults::standard());
    return service;
}

VocabularyService::VocabularyService(platform::desktop::UserDefaults& defaults) : defaults_(defaults) {
    // Loading here means compiledReplacements_ is ready before the first applyReplacements call.
    loadFromStorage();
}

// Splitting yields empty pieces for runs of whitespace, which are skipped, so "  post \n gres "
// becomes "post gres"; all-whitespace input gives "".
std::string VocabularyService::collapsedWhitespace(const std::string& value) {
    std::string result;
    for (const auto& piece : text::components(value, text::CharacterSet::whitespacesAndNewlines())) {
        if (piece.empty()) continue;
        if (!result.empty()) result += ' ';
        result += piece;
    }
    return result;
}

std::string VocabularyService::normalizedKey(const std::string& value) {
    // Decomposing first turns accents into separate nonspacing marks, which the loop drops:
    // "Crème" gives "Creme", then "creme" after lowercasing.
    const std::string decomposed = text::nfd(collapsedWhitespace(value));
    std::string folded;
    for (char32_t scalar : text::scalars(decomposed)) {
        if (text::scalar::generalCategory(scalar) == text::GeneralCategory::nonspacingMark) continue;
        text::appendUtf8(folded, scalar);
    }
    return text::lowercased(text::nfc(folded));
}

// Splitting on a single space is enough because collapsedWhitespace leaves only single spaces;
// words are escaped so "." or "/" match literally, and joined by \s+ so any whitespace run
// matches: "node js" gives \bnode\s+js\b.
std::string VocabularyService::regexPattern(const std::string& phrase) {
    std::string pattern;
    for (const auto& word :
         text::components(collapsedWhitespace(phrase), text::CharacterSet::charactersIn(" "))) {
        if (!pattern.empty()) pattern += "\\s+";
        pattern += text::Regex::escapedPattern(word);
    }
    return "\\b" + pattern + "\\b";
}

void VocabularyService::setTable(std::map<std::string, std::string> table) {
    // The hook runs before the swap, so listeners are told while the old table is still in place.
    if (willChange) willChange();
    customExactReplacements_ = std::move(table);
}

void VocabularyService::rebuildCompiledReplacements() {
    // Copied out of the map because map order is lexicographic, not by length.
    std::vector<std::pair<std::string, std::string>> pairs(customExactReplacements_.begin(),
                                                           customExactReplacements_.end());
    // Sorts by the scalar count of the normalized key, longest first, so "h t t p s" (9) runs
    // before "h t t p" (7) and is not cut short by it. The sort is stable, so equal lengths keep
    // map order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return text::scalarCount(normalizedKey(a.first)) > text::scalarCount(normalizedKey(b.first));
    });
    std::vector<CompiledReplacement> compiled;
    for (const auto& [spoken, written] : pairs) {
        try {
            // The written form goes through escapedTemplate, so characters such as "$" or "\" are
            // inserted literally.
            compiled.push_back({text::Regex(regexPattern(spoken), {.caseInsensitive = true}),
                                text::Regex::escapedTemplate(written)});
        } catch (const std::invalid_argument&) {
            // A phrase that does not compile stays in the table but is not applied.
        }
    }
    // Swapped in only once every pair has been tried.
    compiledReplacements_ = std::move(compiled);
}

std::string VocabularyService::apply(const std::vector<CompiledReplacement>& replacements,
                                     const std::string& value) {
    if (value.empty()) return value;
    std::string result = value;
    // Each regex runs on the previous result, so a written form can still be matched by a later,
    // shorter phrase.
    for (const auto& replacement : replacements)
        result = replacement.regex.replaceAll(result, replacement.replacement);
    return result;
}

std::string VocabularyService::applyReplacements(const std::string& value) const {
    return apply(compiledReplacements_, value);
}

void VocabularyService::loadFromStorage() {
    // With no stored data, decoded stays empty and so does the table.
    const auto data = defaults_.dataValue(customExactReplacementsKey);
    std::map<std::string, std::string> decoded;
    if (data) {
        try {
            // Anything but a JSON object of string values throws and takes the branch below.
            decoded = nlohmann::json::parse(*data).get<std::map<std::string, std::string>>();
        } catch (const nlohmann::json::exception&) {
            // Unreadable: kept under a key of its own so that the next change
            // cannot destroy it.
            defaults_.keepAside(customExactReplacementsKey);
            // Starts empty with no compiled replacements, and returns before anything is
            // persisted.
            setTable({});
            rebuildCompiledReplacements();
            return;
        }
    }
    std::map<std::string, std::string> table;
    for (const auto& [spoken, written] : decoded) {
        // Only pairs whose written text matches exactly and whose spoken key matches after
        // normalization count as legacy.
        const auto key = normalizedKey(spoken);
        const bool legacy = std::any_of(
            legacyBuiltInExactReplacements().begin(), legacyBuiltInExactReplacements().end(),
            [&](const auto& pair) { return pair.second == written && normalizedKey(pair.first) == key; });
        if (legacy) continue;
        // Keys that differ only in case stay separate entries; two keys that collapse to the same
        // spacing keep the later value in map order.
        table[collapsedWhitespace(spoken)] = trimmed(written);
    }
    // Example: {"post  gres": " PostgreSQL"} becomes {"post gres": "PostgreSQL"}, which differs,
    // so storage is rewritten.
    const bool tidied = table != decoded;
    setTable(std::move(table));
    rebuildCompiledReplacements();
    if (tidied) persistCustomReplacements();
}

void VocabularyService::persistCustomReplacements() {
    try {
        // dump throws on invalid UTF-8; the exception is swallowed and storage keeps its previous
        // data.
        defaults_.setData(customExactReplacementsKey, nlohmann::json(customExactReplacements_).dump());
    } catch (const nlohmann::json::exception&) {
    }
    // Runs even when the write failed, so the in-memory table still takes effect.
    rebuildCompiledReplacements();
}

void VocabularyService::addExactReplacement(const std::string& from, const std::string& to) {
    const auto spoken = collapsedWhitespace(from);
    const auto written = trimmed(to);
    // An input that is empty after tidying is ignored, with no change and no hook call.
    if (spoken.empty() || written.empty()) return;
    // Drops any entry with the same normalized key, so "Post Gres" replaces "post gres" instead of
    // sitting beside it. It does not persist, so storage is written once below; willChange may
    // fire twice.
    removeExactReplacement(spoken, false);
    auto table = customExactReplacements_;
    table[spoken] = written;
    setTable(std::move(table));
    persistCustomReplacements();
}

void VocabularyService::removeExactReplacement(const std::string& from, bool persist) {
    const auto key = normalizedKey(from);
    // Linear scan that normalizes every key; only the first match is removed.
    auto found = std::find_if(customExactReplacements_.begin(), customExactReplacements_.end(),
                              [&](const auto& pair) { return normalizedKey(pair.first) == key; });
    if (found == customExactReplacements_.end()) return;
    auto table = customExactReplacements_;
    table.erase(found->first);
    setTable(std::move(table));
    // Without persisting, storage and compiledReplacements_ stay as they were until the next
    // persist.
    if (persist) persistCustomReplacements();
}

std::vector<ExactReplacementEntry> VocabularyService::customEntries() const {
    std::vector<ExactReplacementEntry> entries;
    for (const auto& [spoken, written] : customExactReplacements_)
        entries.push_back({normalizedKey(spoken), spoken, written});
    // Stable, so entries whose normalized ids collide keep map order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.id < b.id; });
    return entries;
}

}  // namespace vesk
