#include "toolkit/TTS/SSML/SSMLTagParser.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone::SSMLTagParser {

namespace {

using Range = platform::text::Regex::Range;

std::string_view elementName(Element element) {
    switch (element) {
        case Element::phoneme: return "phoneme";
        case Element::sub: return "sub";
        case Element::sayAs: return "say-as";
    }
    return "";
}

// Matches the (lower-case ASCII) name case-insensitively at `offset`, as ICU's case folding does:
// ASCII letters in either case, and U+017F LATIN SMALL LETTER LONG S for "s". Returns the offset
// just past it.
std::optional<std::size_t> matchName(std::string_view text, std::size_t offset, std::string_view name) {
    for (const char expected : name) {
        if (offset >= text.size()) return std::nullopt;
        const char c = text[offset];
        if (c == expected || (expected >= 'a' && expected <= 'z' && c == expected - 'a' + 'A')) {
            ++offset;
            continue;
        }
        if (expected == 's' && text.substr(offset, 2) == "\xC5\xBF") {
            offset += 2;
            continue;
        }
        return std::nullopt;
    }
    return offset;
}

// The closing tag "</name>" at `offset`; the offset past it.
std::optional<std::size_t> matchClosingTag(std::string_view text, std::size_t offset, std::string_view name) {
    if (text.substr(offset, 2) != "</") return std::nullopt;
    const auto end = matchName(text, offset + 2, name);
    if (!end || *end >= text.size() || text[*end] != '>') return std::nullopt;
    return *end + 1;
}

// The attribute patterns `\b<name>\s*=\s*["']([^"']*)["']`, with `\s` written as the bracketed set
// `[\s]`: the same class, which ICU loops without a backtrack entry per character, so a long
// whitespace run around "=" cannot exhaust its backtrack stack.
const platform::text::Regex& attributePattern(std::string_view name) {
    const platform::text::Regex::Options caseInsensitive{.caseInsensitive = true};
    static const platform::text::Regex ph(R"(\bph[\s]*=[\s]*["']([^"']*)["'])", caseInsensitive);
    static const platform::text::Regex alphabet(R"(\balphabet[\s]*=[\s]*["']([^"']*)["'])", caseInsensitive);
    static const platform::text::Regex alias(R"(\balias[\s]*=[\s]*["']([^"']*)["'])", caseInsensitive);
    static const platform::text::Regex interpretAs(R"(\binterpret-as[\s]*=[\s]*["']([^"']*)["'])", caseInsensitive);
    static const platform::text::Regex format(R"(\bformat[\s]*=[\s]*["']([^"']*)["'])", caseInsensitive);
    if (name == "ph") return ph;
    if (name == "alphabet") return alphabet;
    if (name == "alias") return alias;
    if (name == "interpret-as") return interpretAs;
    if (name == "format") return format;
    throw std::invalid_argument("unknown SSML attribute");
}

std::string_view slice(std::string_view text, Range range) { return text.substr(range.location, range.length); }

std::optional<SSMLParsedTag::TagType> tagType(Element element, std::string_view attributes, std::string content) {
    switch (element) {
        case Element::phoneme: {
            auto ph = attributeValue(attributes, "ph");
            if (!ph) return std::nullopt;
            return SSMLParsedTag::Phoneme{attributeValue(attributes, "alphabet").value_or("ipa"), *std::move(ph),
                                          std::move(content)};
        }
        case Element::sub: {
            auto alias = attributeValue(attributes, "alias");
            if (!alias) return std::nullopt;
            return SSMLParsedTag::Sub{*std::move(alias), std::move(content)};
        }
        case Element::sayAs: {
            auto interpretAs = attributeValue(attributes, "interpret-as");
            if (!interpretAs) return std::nullopt;
            return SSMLParsedTag::SayAs{*std::move(interpretAs), attributeValue(attributes, "format"),
                                        std::move(content)};
        }
    }
    return std::nullopt;
}

}  // namespace

bool isPatternWhitespace(char32_t scalar) { return platform::text::scalar::isWhitespace(scalar); }

std::vector<ElementMatch> findElements(std::string_view text, Element element) {
    const std::string_view name = elementName(element);
    std::vector<ElementMatch> found;
    // Cursors on the next ">" and "<" only move forward, as the candidates do, so the scan is
    // linear in the text.
    std::size_t nextGreater = 0;
    std::size_t nextLess = 0;
    std::size_t p = 0;
    while ((p = text.find('<', p)) != std::string_view::npos) {
        const auto q = matchName(text, p + 1, name);
        if (!q) {
            ++p;
            continue;
        }
        // `\s+`: the whitespace run after the name, scalar by scalar.
        std::size_t w = *q;
        std::size_t lastSpace = *q;
        while (w < text.size()) {
            const auto decoded = platform::text::decodeScalar(text, w);
            if (!isPatternWhitespace(decoded.scalar)) break;
            lastSpace = w;
            w += decoded.length;
        }
        if (w == *q) {
            ++p;
            continue;
        }
        if (nextGreater < *q) nextGreater = *q;
        nextGreater = text.find('>', nextGreater);
        if (nextGreater == std::string_view::npos) break;  // no later candidate can close its tag either
        const std::size_t g = nextGreater;
        // `[^>]+`: what follows the whitespace up to ">"; when the run reaches ">", `\s+` gives its
        // last scalar back, which needs a run of two scalars or more.
        Range attributes;
        if (w < g) {
            attributes = {w, g - w};
        } else if (lastSpace > *q) {
            attributes = {lastSpace, g - lastSpace};
        } else {
            ++p;
            continue;
        }
        if (nextLess < g + 1) nextLess = g + 1;
        nextLess = text.find('<', nextLess);
        if (nextLess == std::string_view::npos) break;  // no closing tag anywhere after this point
        const std::size_t l = nextLess;
        const auto end = matchClosingTag(text, l, name);
        if (!end) {
            ++p;
            continue;
        }
        found.push_back({{p, *end - p}, attributes, {g + 1, l - g - 1}});
        p = *end;
    }
    return found;
}

const platform::text::Regex& elementPattern(Element element) {
    const platform::text::Regex::Options caseInsensitive{.caseInsensitive = true};
    static const platform::text::Regex phoneme(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", caseInsensitive);
    static const platform::text::Regex sub(R"(<sub\s+([^>]+)>([^<]*)</sub>)", caseInsensitive);
    static const platform::text::Regex sayAs(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", caseInsensitive);
    switch (element) {
        case Element::phoneme: return phoneme;
        case Element::sub: return sub;
        case Element::sayAs: return sayAs;
    }
    return phoneme;
}

std::optional<std::string> attributeValue(std::string_view attributes, std::string_view name) {
    // The pattern can only match where the name is written (in any case), so most absent
    // attributes are known without running it.
    bool written = false;
    for (std::size_t offset = 0; offset < attributes.size() && !written; ++offset) {
        written = matchName(attributes, offset, name).has_value();
    }
    if (!written) return std::nullopt;
    std::optional<platform::text::Regex::Match> match;
    try {
        match = attributePattern(name).firstMatch(attributes);
    } catch (const platform::text::RegexMatchLimitError&) {
        return std::nullopt;  // an attribute that cannot be read is absent
    }
    if (!match) return std::nullopt;
    const auto value = match->group(attributes, 1);
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::vector<SSMLParsedTag> parse(std::string_view text) {
    // Order the light matches first (matches never overlap, so this is every element from the
    // last in the text to the first), then build the tags in that order.
    struct Found {
        Element element;
        ElementMatch match;
    };
    std::vector<Found> found;
    for (const auto element : {Element::phoneme, Element::sub, Element::sayAs}) {
        for (const auto& match : findElements(text, element)) found.push_back({element, match});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.match.range.location > b.match.range.location;
    });
    std::vector<SSMLParsedTag> tags;
    tags.reserve(found.size());
    for (const auto& [element, match] : found) {
        auto type = tagType(element, slice(text, match.attributes), std::string(slice(text, match.content)));
        if (!type) continue;
        tags.push_back({*std::move(type), {match.range.location, match.range.end()}});
    }
    return tags;
}

}  // namespace tessaphone::SSMLTagParser
