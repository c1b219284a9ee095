/*
 * Rewrites arbitrary text into speakable English. normalize walks the input one scalar at a time
 * and applies the first matching branch of a fixed cascade. It writes into a
 * KestromStringAppender, whose tail queries steer context-dependent readings; the buffer then
 * passes through KestromTextRewriter and loses closing quotes. prepareTextPrompt shapes text for
 * the model and chooses the frame count; the chunker calls it on normalised text. Branch order
 * matters, because an earlier test shadows every later one.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextNormalizer.hpp"

#include <optional>
#include <string_view>

#include "platform/text/GeneralCategory.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromCharTables.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromScalar.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromStringAppender.hpp"
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTextRewriter.hpp"

namespace tessaphone {

namespace {

bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

/// Typographic quotes and hyphens, and the ASCII scalar each is read as.
std::optional<char32_t> typographicBase(char32_t c) {
    switch (c) {
        case 0x00AB:
        case 0x00BB:
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x201F:
        case 0x2033:
        case 0x2036:
        case 0x2039:
        case 0x203A:
        case 0x275D:
        case 0x275E:
        case 0x2760:
        case 0x2E42:
        case 0x301D:
        case 0x301E:
        case 0x301F:
        case 0xFF02:
            return U'"';
        case 0x0060:
        case 0x00B4:
        case 0x02B9:
        case 0x02BB:
        case 0x02BC:
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x201B:
        case 0x2032:
        case 0x2035:
        case 0x275B:
        case 0x275C:
        case 0x275F:
        case 0xFF07:
            return U'\'';
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2015:
            return U'-';
        default:
            return std::nullopt;
    }
}

std::optional<char32_t> superscriptBase(char32_t c) {
    switch (c) {
        case 0x2070:
            return U'0';
        case 0x00B9:
            return U'1';
        case 0x00B2:
            return U'2';
        case 0x00B3:
            return U'3';
        case 0x207A:
            return U'+';
        case 0x207B:
            return U'-';
        case 0x207F:
            return U'n';
        default:
            if (c >= 0x2074 && c <= 0x2079) return U'4' + (c - 0x2074);
            return std::nullopt;
    }
}

/// ASCII that no rule before the last one handles: pushed unchanged.
bool isPlainAscii(char32_t c) {
    // Space, controls and 0x7F fall through to later rules. The listed symbols are excluded so
    // their dedicated branches can run; pushing them here would make those branches unreachable.
    if (c >= 0x80 || c < 0x21) return false;
    switch (c) {
        case U'`':
        case U'*':
        case U'~':
        case U'[':
        case U']':
        case U'{':
        case U'}':
        case U'$':
        case U'=':
        case U':':
        case U'(':
        case U')':
        case U';':
        case 0x7F:
            return false;
        default:
            return true;
    }
}

bool isCurrencySign(char32_t c) {
    return c == U'$' || c == 0x00A2 || c == 0x00A3 || c == 0x00A5 || c == 0x20AC;
}

bool isPictographOrJoiner(char32_t c) {
    return (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           c == 0x200D || c == 0xFE0F;
}

bool isControl(char32_t c) {
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    return platform::text::scalar::generalCategory(c) == platform::text::GeneralCategory::control;
}

std::string power(std::string_view exponent) {
    if (exponent == "2") return "squared";
    if (exponent == "3") return "cubed";
    return "to the power of " + std::string(exponent);
}

/// Drops trailing double quotes, then an apostrophe left closing a sentence ("Go!'").
std::string stripClosingQuote(std::string text) {
    // For example, Go!'" loses the double quote and then the apostrophe after "!", leaving Go!.
    while (!text.empty() && text.back() == '"')
        text.pop_back();
    if (text.size() >= 2 && text.back() == '\'') {
        const char before = text[text.size() - 2];
        if (before == '.' || before == '!' || before == '?' || before == ',' || before == ';')
            text.pop_back();
    }
    return text;
}

void removeTrailingWhitespace(std::u32string& scalars) {
    while (!scalars.empty() && KestromScalar::isWhitespace(scalars.back()))
        scalars.pop_back();
}

void speak(KestromStringAppender& out, std::string_view word) {
    out.pushWhitespace();
    out.pushString(word);
    out.pushWhitespace();
}

/// ★★★★☆ gives "4 out of 5 stars"; returns the index after the run (and a following ½).
std::size_t speakStars(KestromStringAppender& out, std::u32string_view s, std::size_t i) {
    int filled = 0;
    int empty = 0;
    // Filled and empty stars are counted until another scalar appears; one ½ may follow the run.
    for (; i < s.size() && (s[i] == 0x2605 || s[i] == 0x2606); ++i)
        (s[i] == 0x2605 ? filled : empty) += 1;
    int half = 0;
    if (i < s.size() && s[i] == 0x00BD) {
        half = 1;
        ++i;
    }
    // Three filled, one empty, then ½ gives "3.5 out of 5 stars", because the half adds to the
    // total. Three filled then ½ with no empty star gives "3.5 stars".
    std::string text = std::to_string(filled) + (half ? ".5" : "");
    if (empty > 0) text += " out of " + std::to_string(filled + empty + half);
    speak(out, text + " stars");
    return i;
}

}  // namespace

std::string KestromTextNormalizer::normalize(const std::string& text) {
    const std::u32string s = platform::text::scalars(text);
    KestromStringAppender out;
    out.scalars.reserve(s.size() + s.size() / 4);
    // The scalar that began the previous step, and the one after the current scalar (0 for none).
    char32_t prev = 0;
    bool hasPrev = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t m = s[i];
        const bool hasNext = i + 1 < s.size();
        const char32_t next = hasNext ? s[i + 1] : 0;
        const std::size_t start = i;
        i += 1;
        if (isPlainAscii(m)) {
            out.push(m);
        } else if (const auto base = typographicBase(m)) {
            // Quotes and hyphens.
            out.push(*base);
        } else if (m == 0x2605 || m == 0x2606) {
            // speakStars restarts at start and returns the index after the whole run, so the
            // consumed stars are skipped.
            i = speakStars(out, s, start);
        } else if ((m == 0x00BA || m == 0x00B0) && out.endsWithN()) {
            // N° 5, n° 7: the number sign.
            if (out.scalars.back() == U'.') out.scalars.pop_back();
            // The "." that endsWithN may have matched over has just been removed, so the tail is
            // the letter itself. It is replaced by the spoken word, so "N.º 5" reads "Number 5".
            const char32_t letter = out.scalars.back();
            out.scalars.pop_back();
            speak(out, letter == U'N' ? "Number" : "number");
        } else if (m == 0x00B0) {
            // A standalone 1 takes the singular: "1°" reads "1 degree", while "21°" reads "21
            // degrees".
            speak(out, out.endsWithOne() ? "degree" : "degrees");
            // C or F is taken as the scale only when nothing alphanumeric follows it. "20°C" ends
            // in Celsius, but in "20°Cx" the C is left for the next step; otherwise i skips the
            // consumed letter.
            if (hasNext && (next == U'C' || next == U'F') &&
                (i + 1 >= s.size() || !KestromScalar::isAlphanumeric(s[i + 1]))) {
                out.pushString(next == U'C' ? "Celsius" : "Fahrenheit");
                i += 1;
            }
        } else if (const auto letter = m > 0x00CB ? KestromCharTables::fold(m) : std::nullopt) {
            // fold is consulted only above 0x00CB, so lower scalars reach the later rules.
            out.push(*letter);
        } else if (const auto base = KestromCharTables::subscriptBase(m)) {
            out.push(*base);
        } else if (superscriptBase(m)) {
            std::string exponent;
            // The scan rewinds to collect the whole superscript run: "x²³" gives exponent "23",
            // read "to the power of 23". After anything other than ")" or a letter or digit, the
            // run's plain digits are pushed instead.
            i = start;
            while (i < s.size()) {
                const auto digit = superscriptBase(s[i]);
                if (!digit) break;
                exponent += static_cast<char>(*digit);
                ++i;
            }
            if (hasPrev && (prev == U')' || KestromScalar::isAlphanumeric(prev))) {
                speak(out, power(exponent));
            } else {
                out.pushString(exponent);
            }
        } else if (const auto name = KestromCharTables::greek(m)) {
            speak(out, *name);
        } else if (const auto name = KestromCharTables::symbol(m)) {
            speak(out, *name);
        } else if (m == U'*' && (!hasPrev || KestromScalar::isWhitespace(prev)) && hasNext && isDigit(next)) {
            // This applies only at the start or after whitespace and before a digit, as in " *5".
            // Other asterisks fall through to isSpaceLike.
            speak(out, "star");
        } else if (m == U'~' && hasNext && isDigit(next)) {
            speak(out, "about");
        } else if (m == 0x00B1) {
            speak(out, "plus or minus");
        } else if (m == 0x2665 || m == 0x2764) {
            // The variation selector after a heart is consumed with it, so it does not add
            // whitespace separately.
            if (hasNext && next == 0xFE0F) i += 1;
            speak(out, "love");
        } else if (KestromCharTables::isSpaceLike(m)) {
            out.pushWhitespace();
        } else if (isCurrencySign(m) && out.endsWithSpacedDigit() && !(hasNext && isDigit(next))) {
            // 20 € reads as 20€.
            removeTrailingWhitespace(out.scalars);
            out.push(m);
        } else if (m == U'=') {
            speak(out, "equals");
        } else if (m == 0x2026) {
            out.push(U'.');
        } else if (m == U':' && hasPrev && !KestromScalar::isWhitespace(prev) && hasNext &&
                   !KestromScalar::isWhitespace(next)) {
            // A colon with non-whitespace on both sides, as in "10:30", is kept as is. The next
            // branch turns other colons, parentheses and semicolons into a comma, so "note: yes"
            // reads "note, yes".
            out.push(m);
        } else if (m == U':' || m == U'(' || m == U')' || m == U';') {
            removeTrailingWhitespace(out.scalars);
            out.push(U',');
            out.pushWhitespace();
        } else if (isPictographOrJoiner(m) || isControl(m) || KestromScalar::isWhitespace(m)) {
            out.pushWhitespace();
        } else {
            out.push(m);
        }
        // prev is the scalar that began this step even when the step consumed more, so after "°C"
        // prev is "°".
        prev = m;
        hasPrev = true;
    }
    removeTrailingWhitespace(out.scalars);
    return stripClosingQuote(KestromTextRewriter::rewriteText(out.scalars));
}

KestromTextNormalizer::TextPrompt KestromTextNormalizer::prepareTextPrompt(const std::string& text) {
    std::u32string s = KestromScalar::trimWhitespace(platform::text::scalars(text));
    // Empty or all-whitespace input returns an empty prompt with 3 frames, so front() and back()
    // below never see an empty string.
    if (s.empty()) return {"", 3};
    for (auto& c : s) {
        if (c == U'\r' || c == U'\n') c = U' ';
    }
    const auto words = KestromScalar::splitWhitespace(s);
    TextPrompt prompt;
    // Fewer than five words keep more trailing frames: "Hi there" gives 3, while a five-word
    // prompt gives 1.
    prompt.framesAfterEos = words.size() < 5 ? 3 : 1;
    std::u32string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += U' ';
        joined += word;
    }
    prompt.text = platform::text::scalar::uppercaseMapping(joined.front()) +
                  platform::text::fromScalars(std::u32string_view(joined).substr(1));
    // A "." is added only after a letter or digit, so "hello world" becomes "Hello world." while
    // "Really?" keeps its mark.
    if (KestromScalar::isAlphanumeric(joined.back())) prompt.text += '.';
    return prompt;
}

}  // namespace tessaphone
