/*
 * Rewrites a line of text for speech one space-separated word at a time, giving spoken forms for
 * numbers, currency, digit runs, dashed digits, email and web addresses, abbreviations and
 * stretched words such as "sooo". rewriteText first tries rules that span two or more words.
 * Otherwise it hands the word to rewriteWord, a chain of one-word rules where the first non-empty
 * result wins, and finally to spellSymbols, which reads "/", "+" and "@" as words. Each rule
 * returns nullopt when the word does not fit, and keeps trailing punctuation after the spoken
 * text.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextRewriter.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/GeneralCategory.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromScalar.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromStringAppender.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTopLevelDomains.hpp"

namespace tessaphone::KestromTextRewriter {

namespace {

bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool isAsciiLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool isAsciiAlphanumeric(char32_t c) {
    return isDigit(c) || isAsciiLetter(c);
}

std::string utf8(WordView s) {
    return platform::text::fromScalars(s);
}

std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += separator;
        text += words[i];
    }
    return text;
}

/// A non-ASCII scalar that may stand in a host name or path: alphabetic or numeric.
bool isWideLetterOrNumber(char32_t c) {
    // ASCII letters and digits are tested by the callers themselves, so only scalars from 0x80 up
    // are checked here.
    if (c < 0x80) return false;
    if (platform::text::scalar::isAlphabetic(c)) return true;
    using platform::text::GeneralCategory;
    const auto category = platform::text::scalar::generalCategory(c);
    return category == GeneralCategory::decimalNumber || category == GeneralCategory::letterNumber ||
           category == GeneralCategory::otherNumber;
}

/// Reads labels separated by "." from `at`: each a non-empty run of scalars accepted by
/// `isLabelScalar`; a "." not followed by a label ends the run (and stays unread).
template <typename Predicate>
std::vector<WordView> readLabels(WordView word, std::size_t& at, Predicate isLabelScalar) {
    std::vector<WordView> labels;
    while (true) {
        std::size_t end = at;
        while (end < word.size() && isLabelScalar(word[end]))
            ++end;
        if (end == at) break;
        labels.push_back(word.substr(at, end - at));
        at = end;
        // A dot is consumed only when a label scalar follows it, so "example.com." stops before
        // the last dot and leaves it as punctuation; at ends just after the last label.
        if (at + 1 < word.size() && word[at] == U'.' && isLabelScalar(word[at + 1])) {
            ++at;
        } else {
            break;
        }
    }
    return labels;
}

// MARK: - Dashed digits

bool parses(WordView digits, int& value) {
    // Reads one or two scalars as a number, taking them to be digits, as dashedDigits ensures for
    // every group it passes.
    if (digits.empty() || digits.size() > 2) return false;
    value = 0;
    for (const char32_t c : digits)
        value = value * 10 + static_cast<int>(c - U'0');
    return true;
}

// True when the two groups can be a day and a month in either order: "31" with "12" and "12" with
// "31" pass, "13" with "13" fails, and a zero first value fails.
bool isDayMonthPair(WordView a, WordView b) {
    int first = 0;
    int second = 0;
    if (!parses(a, first) || !parses(b, second) || first == 0) return false;
    return (first <= 31 && second >= 1 && second <= 12) || (first <= 12 && second >= 1 && second <= 31);
}

// Three groups read as a date when a four-digit year leads a day-month pair ("2024-03-15"), or
// when a day-month pair comes before a two- or four-digit year ("03-15-24").
bool looksLikeDate(const std::vector<WordView>& groups) {
    if (groups.size() != 3) return false;
    if (groups[0].size() == 4 && isDayMonthPair(groups[1], groups[2])) return true;
    return (groups[2].size() == 4 || groups[2].size() == 2) && isDayMonthPair(groups[0], groups[1]);
}

// MARK: - Addresses

/// "www" is read W-W-W; two ASCII scalars are spelled with upper-case letters ("io" gives I-O).
std::string spellShort(WordView run) {
    if (run == U"www" || run == U"WWW") return "W-W-W";
    if (run.size() == 2 && run[0] < 0x80 && run[1] < 0x80) {
        std::string text;
        for (const char32_t c : run) {
            if (!text.empty()) text += '-';
            text += static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
        }
        return text;
    }
    return utf8(run);
}

// Cuts an address label or path at dashes, slashes and digits. Letter runs go through spellShort,
// dashes and slashes become words and each digit stands alone, so "news-24/web" gives news, dash,
// 2, 4, slash, web.
void speakAddressPart(WordView part, std::vector<std::string>& words) {
    std::size_t runStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > runStart) words.push_back(spellShort(part.substr(runStart, end - runStart)));
    };
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char32_t c = part[i];
        if (c != U'-' && c != U'/' && !isDigit(c)) continue;
        flush(i);
        runStart = i + 1;
        if (c == U'-') {
            words.emplace_back("dash");
        } else if (c == U'/') {
            words.emplace_back("slash");
        } else {
            words.emplace_back(1, static_cast<char>(c));
        }
    }
    flush(part.size());
}

/// Cuts at the given separators into non-empty runs as written and separator words.
void speakCut(WordView text, std::vector<std::string>& words) {
    std::size_t runStart = 0;
    // The loop runs one past the end with a null sentinel so the last run is flushed:
    // "jo.doe+news" gives jo, dot, doe, plus, news. Two separators in a row add no empty run.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char32_t c = i < text.size() ? text[i] : U'\0';
        const char* name = c == U'+'   ? "plus"
                           : c == U'-' ? "dash"
                           : c == U'.' ? "dot"
                           : c == U'_' ? "underscore"
                                       : nullptr;
        if (name == nullptr && i < text.size()) continue;
        if (i > runStart) words.push_back(utf8(text.substr(runStart, i - runStart)));
        if (name != nullptr) words.emplace_back(name);
        runStart = i + 1;
    }
}

// MARK: - Abbreviations and symbols

const std::unordered_map<std::string_view, std::string_view>& abbreviationTable() {
    // Keys keep their period where the written form has one, and "Lt" and "Sgt" also appear
    // without it. Lookup is case-sensitive, so "Vol." and "vol." are separate entries with
    // differently capitalized words.
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"Lt", "Lieutenant"},
        {"Lt.", "Lieutenant"},
        {"Col.", "Colonel"},
        {"Sgt.", "Sergeant"},
        {"Sgt", "Sergeant"},
        {"Capt.", "Captain"},
        {"Cpl.", "Corporal"},
        {"Gen.", "General"},
        {"Adm.", "Admiral"},
        {"Sen.", "Senator"},
        {"Sens.", "Senators"},
        {"Rep.", "Representative"},
        {"Reps.", "Representatives"},
        {"Gov.", "Governor"},
        {"Pres.", "President"},
        {"Det.", "Detective"},
        {"Insp.", "Inspector"},
        {"Supt.", "Superintendent"},
        {"Ft.", "Fort"},
        {"Mt.", "Mount"},
        {"Jan.", "January"},
        {"Feb.", "February"},
        {"Mar.", "March"},
        {"Apr.", "April"},
        {"Jun.", "June"},
        {"Jul.", "July"},
        {"Aug.", "August"},
        {"Sep.", "September"},
        {"Sept.", "September"},
        {"Oct.", "October"},
        {"Nov.", "November"},
        {"Dec.", "December"},
        {"Mon.", "Monday"},
        {"Tue.", "Tuesday"},
        {"Tues.", "Tuesday"},
        {"Wed.", "Wednesday"},
        {"Thu.", "Thursday"},
        {"Thur.", "Thursday"},
        {"Thurs.", "Thursday"},
        {"Fri.", "Friday"},
        {"Sat.", "Saturday"},
        {"Sun.", "Sunday"},
        {"vol.", "volume"},
        {"Vol.", "Volume"},
        {"ed.", "edition"},
        {"approx.", "approximately"},
        {"Approx.", "Approximately"},
        {"dept.", "department"},
        {"Dept.", "Department"},
        {"vs.", "versus"},
        {"w/", "with"},
        {"W/", "With"},
        {"w/o", "without"},
        {"W/o", "Without"},
    };
    return table;
}

// Case-sensitive membership in a fixed list of unit abbreviations; splitSlash declines "mi/hr"
// because "mi" is listed.
bool isSlashUnit(std::string_view piece) {
    static constexpr std::array<std::string_view, 30> units = {
        "km", "kg", "mg",  "ml", "mL", "dL",  "mol", "kJ", "kW", "kWh", "Hz", "min", "hr", "hrs",  "sec",
        "ft", "lb", "lbs", "oz", "mi", "mph", "kph", "yd", "cm", "mm",  "yr", "wk",  "mo", "kcal", "rpm"};
    return std::find(units.begin(), units.end(), piece) != units.end();
}

// Vowels plus y, h and w in either case; OR-ing 0x20 lowercases an ASCII capital. Only these
// letters are collapsed by elongations, so "hmmm" stays as written.
bool isElongationLetter(char32_t c) {
    switch (c | 0x20) {
        case U'a':
        case U'e':
        case U'i':
        case U'o':
        case U'u':
        case U'y':
        case U'h':
        case U'w':
            return true;
        default:
            return false;
    }
}

/// Pieces of a word joined by "/" ("and/or"); none for units (km/h) and anything not alphabetic.
std::optional<std::vector<Word>> splitSlash(WordView word) {
    std::size_t end = word.size();
    // Every printable ASCII symbol except "/" counts here, a wider set than isPunctuation:
    // "and/or)," strips ")," and adds it back to the last piece.
    auto isTailPunctuation = [](char32_t c) {
        return (c >= 0x21 && c <= 0x2E) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    };
    while (end > 0 && isTailPunctuation(word[end - 1]))
        --end;
    auto pieces = KestromScalar::split(word.substr(0, end), U'/');
    if (pieces.size() < 2) return std::nullopt;
    for (const auto& piece : pieces) {
        // Each piece needs two or more alphabetic scalars, so "A/B" and "24/7" decline; one piece
        // matching a unit declines the whole word.
        if (piece.size() < 2) return std::nullopt;
        for (const char32_t c : piece) {
            if (!platform::text::scalar::isAlphabetic(c)) return std::nullopt;
        }
        if (const auto text = KestromScalar::ascii(piece); text && isSlashUnit(*text)) return std::nullopt;
    }
    pieces.back() += word.substr(end);
    return pieces;
}

/// Where the trailing punctuation of `splitSuffix` starts.
std::size_t suffixStart(WordView word) {
    std::size_t end = word.size();
    while (end > 0 && isPunctuation(word[end - 1]))
        --end;
    return end;
}

bool hasDigit(WordView word) {
    return std::any_of(word.begin(), word.end(), isDigit);
}

/// The single-word chain shared by the driver and the last resort. The number rules accept only
/// words with a digit, `emails` only words with "@" and `urls` only words with "."; they are
/// skipped where they would decline anyway, which keeps plain words cheap.
std::optional<std::string> rewriteWord(WordView word) {
    if (hasDigit(word)) {
        if (auto text = numbers(word)) return text;
        if (auto text = currency(word)) return text;
        if (auto text = dashedDigits(word)) return text;
    }
    if (word.find(U'@') != WordView::npos) {
        if (auto text = emails(word)) return text;
    }
    if (word.find(U'.') != WordView::npos) {
        if (auto text = urls(word)) return text;
    }
    if (auto text = abbreviations(word)) return text;
    // elongations closes the chain and returns nullopt for any word it does not change, which
    // sends that word to spellSymbols in rewriteText.
    return elongations(word);
}

// Runs each piece through rewriteWord, keeping as written any piece no rule accepts, and joins
// them with spaces; spellSymbols is not re-entered, so each piece is rewritten once.
std::string rewritePieces(const std::vector<Word>& pieces) {
    std::vector<std::string> words;
    words.reserve(pieces.size());
    for (const auto& piece : pieces)
        words.push_back(rewriteWord(piece).value_or(utf8(piece)));
    return joined(words);
}

/// The last resort: "and/or" gives "and or", "A+B" gives "A plus B", "@home" gives "at home".
std::string spellSymbols(WordView word) {
    if (const auto pieces = splitSlash(word)) return rewritePieces(*pieces);
    // A word that does not split at "/" and has neither "+" nor "@" is returned unchanged.
    if (word.find(U'@') == WordView::npos && word.find(U'+') == WordView::npos) return utf8(word);
    KestromStringAppender appender;
    for (const char32_t c : word) {
        if (c == U'+' || c == U'@') {
            appender.pushWhitespace();
            appender.pushString(c == U'+' ? "plus" : "at");
            appender.pushWhitespace();
        } else {
            appender.push(c);
        }
    }
    while (!appender.scalars.empty() && appender.scalars.back() == U' ')
        appender.scalars.pop_back();
    return rewritePieces(KestromScalar::split(appender.scalars, U' '));
}

// Only lower-case full scale words count, so "$5 Million" is not joined.
bool isScaleWord(WordView body) {
    return body == U"thousand" || body == U"million" || body == U"billion" || body == U"trillion";
}

}  // namespace

// Reads words made only of digits joined by two or more dashes or underscores. Groups under four
// digits stay as written, longer ones become single digits, dashes turn into spaces and
// underscores are spoken. "555-123-4567" gives "555 123 4 5 6 7" and "12_34_5678" gives "12
// underscore 34 underscore 5 6 7 8". Dash-only dates such as "2024-03-15" decline.
std::optional<std::string> dashedDigits(WordView word) {
    const auto [body, trail] = splitSuffix(word);
    if (body.empty()) return std::nullopt;
    int separators = 0;
    for (const char32_t c : body) {
        if (c == U'-' || c == U'_') {
            ++separators;
        } else if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    if (separators < 2) return std::nullopt;
    std::vector<WordView> groups;
    std::vector<char32_t> followers;
    const WordView view = body;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= view.size(); ++i) {
        if (i < view.size() && isDigit(view[i])) continue;
        if (i == start) return std::nullopt;  // a separator first, twice in a row or last
        groups.push_back(view.substr(start, i - start));
        // The scalar after each group, or a null at the end, decides whether "underscore" follows
        // it.
        followers.push_back(i < view.size() ? view[i] : U'\0');
        start = i + 1;
    }
    if (body.find(U'_') == Word::npos && looksLikeDate(groups)) return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() < 4) {
            words.push_back(utf8(groups[g]));
        } else {
            for (const char32_t c : groups[g])
                words.emplace_back(1, static_cast<char>(c));
        }
        if (followers[g] == U'_') words.emplace_back("underscore");
    }
    return joined(words) + utf8(trail);
}

// Reads "local@domain": a local part of ASCII letters, digits and "-_.+", two or more domain
// labels of letters, digits and dashes, and only punctuation after them. The local part is cut by
// speakCut, inner labels split at dashes, and only the last label goes through spellShort.
// "jo.smith@mail-box.co.uk." gives "jo dot smith at mail dash box dot co dot U-K.".
std::optional<std::string> emails(WordView word) {
    const auto at = word.find(U'@');
    // Only the first "@" is used; a later one stops the labels, so the remainder fails the
    // punctuation test.
    if (at == WordView::npos || at == 0) return std::nullopt;
    const WordView local = word.substr(0, at);
    for (const char32_t c : local) {
        if (!isAsciiAlphanumeric(c) && c != U'-' && c != U'_' && c != U'.' && c != U'+') return std::nullopt;
    }
    std::size_t position = at + 1;
    const auto labels =
        readLabels(word, position, [](char32_t c) { return isAsciiAlphanumeric(c) || c == U'-'; });
    const auto trail = suffix(word.substr(position));
    if (labels.size() < 2 || !trail) return std::nullopt;
    std::vector<std::string> words;
    speakCut(local, words);
    words.emplace_back("at");
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        if (i > 0) words.emplace_back("dot");
        std::size_t runStart = 0;
        const WordView label = labels[i];
        for (std::size_t j = 0; j <= label.size(); ++j) {
            if (j < label.size() && label[j] != U'-') continue;
            if (j > runStart) words.push_back(utf8(label.substr(runStart, j - runStart)));
            if (j < label.size()) words.emplace_back("dash");
            runStart = j + 1;
        }
    }
    words.emplace_back("dot");
    return joined(words) + " " + spellShort(labels.back()) + utf8(*trail);
}

std::optional<std::string> urls(WordView word) {
    std::vector<std::string> words;
    bool scheme = false;
    for (const auto& [prefix, name] :
         {std::pair{U"https://", "H-T-T-P-S"}, std::pair{U"http://", "H-T-T-P"}}) {
        if (word.starts_with(prefix)) {
            words.insert(words.end(), {name, "colon", "slash", "slash"});
            word.remove_prefix(std::char_traits<char32_t>::length(prefix));
            scheme = true;
            break;
        }
    }
    std::size_t position = 0;
    const auto labels = readLabels(word, position, [](char32_t c) {
        return isAsciiAlphanumeric(c) || c == U'-' || isWideLetterOrNumber(c);
    });
    if (labels.empty()) return std::nullopt;
    // readLabels has already consumed every following letter, digit and dash, so a path can start
    // only with "/".
    const std::size_t pathStart = position;
    while (position < word.size() && (isAsciiAlphanumeric(word[position]) || word[position] == U'-' ||
                                      word[position] == U'/' || isWideLetterOrNumber(word[position]))) {
        ++position;
    }
    const WordView path = word.substr(pathStart, position - pathStart);
    const WordView rest = word.substr(position);
    if (!suffix(rest) || labels.size() < 2 || !KestromTopLevelDomains::contains(labels.back()))
        return std::nullopt;
    const WordView last = labels.back();
    // A last label with a capital followed later by a small letter, like "Com", is mixed case,
    // while "COM" and "com" are not. Without a scheme, such a word is read as an address only when
    // its first label is "www" in any case.
    bool mixedCase = false;
    for (std::size_t i = 0; i < last.size() && !mixedCase; ++i) {
        if (last[i] < U'A' || last[i] > U'Z') continue;
        mixedCase = std::any_of(last.begin() + static_cast<std::ptrdiff_t>(i) + 1, last.end(),
                                [](char32_t c) { return c >= U'a' && c <= U'z'; });
    }
    if (mixedCase && !scheme) {
        Word first(labels.front());
        for (auto& c : first)
            c = c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
        if (first != U"www") return std::nullopt;
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) words.emplace_back("dot");
        speakAddressPart(labels[i], words);
    }
    speakAddressPart(path, words);
    return joined(words) + utf8(rest);
}

// Looks up the word with at most one trailing period kept in the key, so "Jan.," gives "January,"
// while "Jan," declines; the rest of the punctuation is copied after the expansion.
std::optional<std::string> abbreviations(WordView word) {
    std::size_t end = suffixStart(word);
    if (end < word.size() && word[end] == U'.') ++end;  // "Jan." keeps its period in the key
    const WordView body = word.substr(0, end);
    std::string key;
    for (const char32_t c : body) {
        if (c > 0x7F || key.size() >= 8) return std::nullopt;  // the keys are short ASCII
        key += static_cast<char>(c);
    }
    const auto& table = abbreviationTable();
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return std::string(found->second) + utf8(word.substr(end));
}

// Collapses stretched letters. The body must be three or more ASCII letters with at least one
// lower-case letter, and some elongation letter must appear three times in a row. Each run of
// three or more of the same elongation letter keeps only its first letter, so "sooo!" gives "so!"
// and "Hiiii" gives "Hi"; doubled letters and other runs stay.
std::optional<std::string> elongations(WordView word) {
    const WordView body = word.substr(0, suffixStart(word));
    const WordView trail = word.substr(body.size());
    if (body.size() < 3 || !std::all_of(body.begin(), body.end(), isAsciiLetter) ||
        std::none_of(body.begin(), body.end(), [](char32_t c) { return c >= U'a' && c <= U'z'; })) {
        return std::nullopt;
    }
    auto tripleAt = [&](std::size_t j, char32_t letter) {
        return body[j] == letter && body[j + 1] == letter && body[j + 2] == letter;
    };
    bool stretched = false;
    for (std::size_t j = 0; j + 2 < body.size(); ++j) {
        if (isElongationLetter(body[j]) && tripleAt(j, body[j])) stretched = true;
    }
    if (!stretched) return std::nullopt;
    Word rebuilt;
    for (std::size_t l = 0; l < body.size(); ++l) {
        const char32_t letter = body[l];
        const std::size_t low = l >= 2 ? l - 2 : 0;
        const std::size_t high = std::min(body.size() - 1, l + 2);
        bool triple = false;
        for (std::size_t j = low; j + 2 <= high; ++j)
            triple = triple || tripleAt(j, letter);
        const bool drop = triple && l > 0 && body[l - 1] == letter && isElongationLetter(letter);
        if (!drop) rebuilt += letter;
    }
    return utf8(rebuilt) + utf8(trail);
}

// Splits at single spaces and walks the words. At each position it tries, in order, a currency
// sign followed by a scale word ("$5 million." gives "5 million dollars."), a digit run, an
// "ending in" phrase and "Lt Col", each consuming two or more words. Only then come the one-word
// chain and spellSymbols, and all outputs are joined with single spaces.
std::string rewriteText(std::u32string_view scalars) {
    const auto words = KestromScalar::split(scalars, U' ');
    std::vector<std::string> out;
    out.reserve(words.size());
    std::size_t i = 0;
    while (i < words.size()) {
        const bool hasNext = i + 1 < words.size();
        const WordView word = words[i];
        const bool hasSign = !word.empty() && (currencyOfSign(word.front()) || currencyOfSign(word.back()));
        if (hasNext && hasSign) {
            const auto split = splitSymbol(words[i]);
            const auto [nextBody, nextTrail] = splitSuffix(words[i + 1]);
            if (split && isScaleWord(nextBody)) {
                if (const auto text = withScale(split->second, utf8(nextBody), split->first)) {
                    out.push_back(*text + utf8(nextTrail));
                    i += 2;
                    continue;
                }
            }
        }
        const std::span<const Word> remaining(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
        // A digit run starts with a group, and every group holds a digit.
        if (const auto run = hasDigit(word) ? digitRun(remaining) : std::nullopt) {
            out.push_back(run->first);
            i += static_cast<std::size_t>(run->second);
            continue;
        }
        const std::optional<std::string> previous = out.empty() ? std::nullopt : std::optional(out.back());
        if (const auto ending = endingIn(previous, remaining)) {
            out.push_back(ending->first);
            i += static_cast<std::size_t>(ending->second);
            continue;
        }
        // Matches only "Lt" without a period; "Lt. Col." goes word by word through the table and
        // also gives "Lieutenant Colonel.".
        if (hasNext && words[i] == U"Lt") {
            const auto [nextBody, nextTrail] = splitSuffix(words[i + 1]);
            if (nextBody == U"Col") {
                out.push_back("Lieutenant Colonel" + utf8(nextTrail));
                i += 2;
                continue;
            }
        }
        auto text = rewriteWord(words[i]);
        // spellSymbols takes every word no rule rewrote and returns it as written when it has no
        // symbols to read.
        out.push_back(text ? std::move(*text) : spellSymbols(words[i]));
        i += 1;
    }
    return joined(out);
}

}  // namespace tessaphone::KestromTextRewriter
