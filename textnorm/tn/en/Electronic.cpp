#include "textnorm/tn/en/Electronic.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn::en::electronic {

namespace {

using Words = std::vector<std::string_view>;

// Exact, case-sensitive linear search over a small set; every caller lower-cases the word first.
bool inSet(const Words& set, std::string_view w) { return std::find(set.begin(), set.end(), w) != set.end(); }

// Each word set is a function-local static, built once on first use.
const Words& PROTOCOL_UPPER() {
    static const Words set = {"http", "https", "www", "ftp"};
    return set;
}
const Words& GTLD() {
    static const Words set = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return set;
}
const Words& CCTLD() {
    static const Words set = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                              "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                              "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return set;
}
const Words& BRAND() {
    static const Words set = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
    return set;
}
const Words& EXT_UPPER() {
    static const Words set = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return set;
}
// The vocabulary that case_word uses to cut glued labels apart; BRAND decides which of the pieces
// come out in capitals.
const Words& WORDS() {
    static const Words set = {"drive", "sim",     "early",      "access",   "program", "rtx",
                              "developer", "basepod", "cuda",   "cv",       "enterprise", "services",
                              "nvidia", "dgx",     "pro",        "help"};
    return set;
}
// Computed once, as the length of "enterprise", ten; it bounds the longest prefix case_word tries.
std::size_t longestWord() {
    static const std::size_t longest = [] {
        std::size_t n = 0;
        for (std::string_view w : WORDS()) n = std::max(n, w.size());
        return n;
    }();
    return longest;
}

// ASCII only: subtracting 32 turns 'a' to 'z' into 'A' to 'Z', and every other byte is kept.
std::string upper(std::string_view w) {
    std::string out(w);
    for (char& c : out) {
        if (isAsciiLower(c)) c = static_cast<char>(c - 32);
    }
    return out;
}

std::string_view symbolName(char c) {
    switch (c) {
        case '&': return "ampersand";
        case '+': return "plus";
        case '-': return "dash";
        case '_': return "underscore";
        case '~': return "tilde";
        // An empty name tells appendLabel to drop the character.
        default: return {};
    }
}

bool allAlpha(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return isAsciiAlpha(c); });
}

// Always yields at least one part and keeps empty parts. For example, "a..b" gives "a", "" and
// "b", and an empty text gives one empty part.
std::vector<std::string_view> splitAt(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Appends the reading of a label to `out` (after a space when `out` is not empty and the
// reading is not), building no copy of its own.
void appendLabel(std::string& out, std::string_view label, bool explicit_address, bool top_level);

std::optional<std::string> parse_slash_words(std::string_view t) {
    // Only a text with a slash and no dot or at sign can be plain words; "and/or" is refused in
    // any letter case.
    if (t.find('/') == std::string_view::npos || t.find_first_of(".@") != std::string_view::npos) return std::nullopt;
    if (equalsIgnoringAsciiCase(t, "and/or")) return std::nullopt;
    const auto pieces = splitAt(t, '/');
    if (pieces.size() < 2) return std::nullopt;
    std::vector<std::string> lowered;
    for (std::string_view raw : pieces) {
        const std::string_view piece = trim(raw);
        // Each piece, once trimmed, must be all ASCII letters, so "Yes / No" reads "yes slash no".
        if (piece.empty() || !allAlpha(piece)) return std::nullopt;
        lowered.push_back(ascii_lowercased(piece));
    }
    return joinWords(lowered, " slash ");
}

std::optional<std::string> parse_ipv4(std::string_view t) {
    const auto pieces = splitAt(t, '.');
    // Exactly four dot-separated parts, each of one to three ASCII digits, each read by
    // octet_words.
    if (pieces.size() != 4) return std::nullopt;
    std::vector<std::string> read;
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece.size() > 3 || !all_digits(piece)) return std::nullopt;
        read.push_back(octet_words(piece));
    }
    return joinWords(read, " dot ");
}

std::string render_remainder(std::string_view text, bool explicit_address) {
    std::vector<std::string> words;
    std::string buffer;
    auto flush = [&] {
        // Pieces between separators are never treated as top-level here, so a country code is put
        // in capitals only when the address is explicit.
        if (!buffer.empty()) words.push_back(render_label(buffer, explicit_address, false));
        buffer.clear();
    };
    for (char c : text) {
        // Each separator becomes a word of its own. A run of separators gives several words but no
        // empty label, because flush skips an empty buffer.
        if (c == '.' || c == '/' || c == ':') {
            flush();
            words.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        } else {
            buffer.push_back(c);
        }
    }
    flush();
    // A file extension after the last dot is put in capitals: "index.html" ends in "dot" and
    // "HTML".
    if (words.size() >= 2 && words[words.size() - 2] == "dot") {
        const std::string last = ascii_lowercased(words.back());
        if (inSet(EXT_UPPER(), last)) words.back() = upper(last);
    }
    return joinWords(words);
}

std::string render_domain_path(std::string_view text, bool explicit_address) {
    const std::size_t slash = text.find('/');
    // The host is everything before the first slash; with no slash, substr takes the whole text.
    const std::string_view domain = text.substr(0, slash);
    const auto labels = splitAt(domain, '.');
    std::vector<std::string> read;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Only the last host label is top-level. In "example.de" with explicit_address false,
        // "example" stays lower case and "de" becomes "DE".
        read.push_back(render_label(labels[i], explicit_address, i + 1 == labels.size()));
    }
    std::string out = joinWords(read, " dot ");
    if (slash == std::string_view::npos) return out;
    return out + " slash " + render_remainder(text.substr(slash + 1), explicit_address);
}

std::optional<std::string> parse_email(std::string_view t) {
    const std::size_t at = t.find('@');
    // The at sign may be neither first nor last. find returns the first one, so refusing another
    // in the domain leaves exactly one.
    if (at == std::string_view::npos || at == 0 || at + 1 == t.size()) return std::nullopt;
    const std::string_view domain = t.substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return std::nullopt;
    std::string out;
    // Only a size guess for the output, made to avoid repeated growth.
    out.reserve(t.size() * 6);
    bool first = true;
    for (std::string_view piece : splitAt(t.substr(0, at), '.')) {
        if (!first) out.append(" dot ");
        first = false;
        // Local-part labels are read as explicit, non-top-level labels. The " dot " between them
        // is added here because appendLabel puts no separator before a label.
        appendLabel(out, piece, true, false);
    }
    out.append(" at ");
    // The domain and any path are read as an explicit address; the last host label still gets the
    // top-level casing.
    out.append(render_domain_path(domain, true));
    return out;
}

bool is_bare_domain(std::string_view t) {
    // Requires at least two non-empty labels before any slash, a top label of two to four ASCII
    // letters, and a letter in some other label. So "example.com" passes, while "3.14" and
    // "1.2.com" fail.
    const auto labels = splitAt(t.substr(0, t.find('/')), '.');
    if (labels.size() < 2) return false;
    for (std::string_view label : labels) {
        if (label.empty()) return false;
    }
    const std::string_view top = labels.back();
    if (top.size() < 2 || top.size() > 4 || !allAlpha(top)) return false;
    return std::any_of(labels.begin(), labels.end() - 1, [](std::string_view l) {
        return std::any_of(l.begin(), l.end(), [](char c) { return isAsciiAlpha(c); });
    });
}

}  // namespace

std::string case_word(std::string_view word, bool explicit_address, bool top_level) {
    const std::string w = ascii_lowercased(word);
    // Cutting into known words happens only inside explicit addresses, and never on the top-level
    // label.
    if (explicit_address && !top_level && !w.empty()) {
        // Longest known word first, no backtracking; no prefix is longer than the longest entry,
        // so a long run costs linear time.
        std::vector<std::string_view> pieces;
        std::string_view rest = w;
        bool failed = false;
        while (!rest.empty()) {
            std::size_t found = 0;
            // Tries the longest prefix first. Example: "nvidiadeveloper" matches "nvidia" at n =
            // 6, then "developer" at n = 9, giving the pieces NVIDIA and developer.
            for (std::size_t n = std::min(rest.size(), longestWord()); n > 0; --n) {
                if (inSet(WORDS(), rest.substr(0, n))) {
                    found = n;
                    break;
                }
            }
            // Letters that no known word covers end the cut, and a single piece does not count as
            // a cut. Both cases fall through to the rules below.
            if (found == 0) {
                failed = true;
                break;
            }
            pieces.push_back(rest.substr(0, found));
            rest.remove_prefix(found);
        }
        if (!failed && pieces.size() >= 2) {
            std::string out;
            for (std::string_view p : pieces) appendWord(out, inSet(BRAND(), p) ? upper(p) : std::string(p));
            return out;
        }
    }
    // The rules below are tried in order, and the first one that matches decides the form.
    if (w == "jpg") return "jpeg";
    if (inSet(PROTOCOL_UPPER(), w)) return upper(w);
    if (explicit_address && inSet(BRAND(), w)) return upper(w);
    // A country code is put in capitals, as "DE", when it is the top label or the address is
    // explicit.
    if (inSet(CCTLD(), w)) return explicit_address || top_level ? upper(w) : w;
    if (!top_level) return w;
    // Only top-level labels get here. A generic TLD stays lower case; any other top label is put
    // in capitals only in an explicit address.
    if (inSet(GTLD(), w)) return w;
    return explicit_address ? upper(w) : w;
}

std::string render_label(std::string_view label, bool explicit_address, bool top_level) {
    std::string out;
    appendLabel(out, label, explicit_address, top_level);
    return out;
}

namespace {

void appendLabel(std::string& out, std::string_view label, bool explicit_address, bool top_level) {
    // An empty label, such as the one between the dots of "a..b", adds nothing.
    if (label.empty()) return;
    // A label made only of letters keeps the caller's top_level. Letter runs inside a mixed label
    // are always read as non-top-level.
    if (allAlpha(label)) {
        out.append(case_word(label, explicit_address, top_level));
        return;
    }
    // Words inside the label are separated by single spaces; the label itself starts where
    // `out` ends.
    const std::size_t start = out.size();
    auto add = [&](std::string_view word) {
        if (out.size() > start) out.push_back(' ');
        out.append(word);
    };
    for (std::size_t i = 0; i < label.size();) {
        const char c = label[i];
        if (isAsciiAlpha(c)) {
            std::size_t end = i;
            while (end < label.size() && isAsciiAlpha(label[end])) ++end;
            add(case_word(label.substr(i, end - i), explicit_address, false));
            i = end;
            continue;
        }
        if (isAsciiDigit(c)) {
            // Each digit is its own word, so "abc12" gives the reading of "abc", then one word for
            // each digit.
            add(digit_word(c));
        } else if (!symbolName(c).empty()) {
            add(symbolName(c));
        }
        ++i;
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    const char first = t.front(), last = t.back();
    // The text must start with a letter or digit, and end with a letter, a digit or a slash.
    if (!isAsciiDigit(first) && !isAsciiAlpha(first)) return std::nullopt;
    if (last != '/' && !isAsciiDigit(last) && !isAsciiAlpha(last)) return std::nullopt;
    // Only words joined by slashes may hold white space: refuse a text with a space and no slash
    // before reading it (the whole test follows).
    if (t.find('/') == std::string_view::npos && t.find(' ') != std::string_view::npos) return std::nullopt;
    // One pass over the text for the refusals below.
    bool nonAscii = false, separator = false, slash = false, space = false;
    for (const char c : t) {
        const auto b = static_cast<unsigned char>(c);
        nonAscii = nonAscii || b >= 0x80;
        separator = separator || c == '/' || c == '.' || c == ':' || c == '@';
        slash = slash || c == '/';
        // Bytes 0x09 to 0x0D are the ASCII tab, line feed, vertical tab, form feed and carriage
        // return.
        space = space || c == ' ' || (b >= 0x09 && b <= 0x0D);
    }
    // A character outside ASCII would be dropped from its label and the text read wrongly: such
    // a text is not an address.
    if (nonAscii) return std::nullopt;
    // Every reading needs a separator: '/', '.', ':' or the at sign.
    if (!separator) return std::nullopt;
    // Only words joined by slashes may hold white space (ASCII here).
    if (space && !slash) return std::nullopt;
    if (auto r = parse_slash_words(t)) return r;
    // After the slash-words reading, no white space of any kind may remain.
    if (containsWhiteSpace(t)) return std::nullopt;
    if (auto r = parse_ipv4(t)) return r;
    // An at sign commits the text to the e-mail reading: if that fails, there is no result and the
    // forms below are not tried.
    if (t.find('@') != std::string_view::npos) return parse_email(t);
    const std::string l = ascii_lowercased(t);
    struct Scheme {
        std::string_view prefix, word;
    };
    for (const Scheme& s : {Scheme{"https", "HTTPS"}, Scheme{"http", "HTTP"}, Scheme{"ftp", "FTP"},
                            Scheme{"file", "file"}}) {
        // The prefix must be followed at once by a colon, which also stops "https:" from matching
        // "http".
        if (l.size() > s.prefix.size() && l.starts_with(s.prefix) && l[s.prefix.size()] == ':') {
            return std::string(s.word) + " " + render_remainder(t.substr(s.prefix.size()), true);
        }
    }
    if (l.starts_with("www.")) return render_remainder(t, true);
    // A bare host name is not explicit, so brand words stay lower case and no label is cut into
    // known words.
    if (is_bare_domain(t)) return render_domain_path(t, false);
    return std::nullopt;
}

}  // namespace wordshaper::tn::en::electronic
