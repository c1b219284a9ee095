/*
 * Turns an e-mail or web address into the spoken words of one language. parse_electronic_with
 * checks the text, splits an e-mail address at its first '@' or takes off an http or https scheme,
 * and hands each part to spell_domain_with. That function spells each dot-separated piece through
 * spell_electronic_with and joins the pieces with the language's dot word. Every word comes from
 * the ElectronicWords passed in, so the same steps serve each language.
 */
#include "textnorm/tn/ElectronicText.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

namespace {

std::string scheme_reading(std::string_view letters, const ElectronicWords& words) {
    std::string out = spell_electronic_with(letters, words);
    // The scheme reads as its letters, then colon, slash, slash: "https" gives five letter words,
    // the colon word and the slash word twice.
    for (std::string_view w : {words.colon, words.slash, words.slash}) appendWord(out, w);
    return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string spell_electronic_with(std::string_view text, const ElectronicWords& words) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '-': appendWord(out, words.hyphen); continue;
            case '/': appendWord(out, words.slash); continue;
            case ':': appendWord(out, words.colon); continue;
            case '_': appendWord(out, words.underscore); continue;
            case '~': appendWord(out, words.tilde); continue;
            default: break;
        }
        // Each letter becomes its own word in lower case; characters outside the switch that are
        // neither letters nor digits, such as '+' or '@', yield nothing.
        if (isAsciiAlpha(c)) {
            const char lower = isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
            appendWord(out, std::string_view(&lower, 1));
        } else if (isAsciiDigit(c)) {
            appendWord(out, words.digits[static_cast<std::size_t>(c - '0')]);
        }
    }
    return out;
}

std::string spell_domain_with(std::string_view text, const ElectronicWords& words) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // When dot is npos, substr(start, npos) takes the rest of the text; otherwise dot - start
        // is the length of the piece. Two dots in a row give an empty piece, so "a..b" still emits
        // the dot word twice.
        out += spell_electronic_with(text.substr(start, dot == std::string_view::npos ? dot : dot - start), words);
        if (dot == std::string_view::npos) break;
        out += words.dotJoiner;
        start = dot + 1;
    }
    return out;
}

std::optional<std::string> parse_electronic_with(std::string_view text, const ElectronicWords& words) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // Only a single word of ASCII is an address: anything else would be lost when spelled.
    for (char c : t) {
        // Bytes at or above 0x80, space and control bytes (0x20 and below) and DEL are refused, so
        // the rest of the function sees one word of printable ASCII.
        if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    // The split is at the first '@'; any later '@' stays in the domain, where spelling drops it.
    if (const auto at = t.find('@'); at != std::string_view::npos) {
        const std::string_view local = t.substr(0, at), domain = t.substr(at + 1);
        if (local.empty() || domain.empty()) return std::nullopt;
        return spell_domain_with(local, words) + std::string(words.atJoiner) + spell_domain_with(domain, words);
    }
    // ASCII only from here, so lower-casing keeps every offset.
    std::string out;
    std::string_view rest = t;
    if (starts_with_ignoring_case(t, "https://")) {
        out = scheme_reading("https", words);
        rest = t.substr(8);
    } else if (starts_with_ignoring_case(t, "http://")) {
        out = scheme_reading("http", words);
        rest = t.substr(7);
    } else if (!starts_with_ignoring_case(t, "www.")) {
        return std::nullopt;
    }
    if (!out.empty() && !rest.empty()) out.push_back(' ');
    if (out.empty() || !rest.empty()) out += spell_domain_with(rest, words);
    return out;
}

}  // namespace wordshaper::tn
