/*
 * Turns program text into tokens on demand: each next() call skips whitespace and `//` comments,
 * records the line and column where the token starts, and returns a Token whose text is a view
 * into the original text, so that text must outlive every token. Position, line and column move
 * only through advance(), which keeps the location in step with the byte offset. Numbers are
 * scanned by number(). String tokens are checked here but decoded later by decodeString. Every
 * rejection goes through fail(), which throws with the file name and location.
 */
#include "platform/ml/program/Tokenizer.hpp"

#include <utility>

#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace {

bool isIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// '@' may appear after the first character but cannot start a name, so "a@b" is one identifier
// while "@x" ends as an unexpected character.
bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == '@';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes the caller already checked isHexDigit; any other character falls through to the
// upper-case formula.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view text, std::string fileName)
    : text_(text), fileName_(std::move(fileName)) {}

void Tokenizer::fail(SourceLocation location, std::string_view reason) const {
    throw ProgramError::malformedFile(fileName_, location, reason);
}

// Lookahead past the end reads as '\0', which none of the callers' tests accept, so they need no
// separate bounds checks.
char Tokenizer::peekChar(size_t ahead) const {
    return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0';
}

// Columns count bytes. A newline moves to the next line at column 1. The loop stops at the end of
// the text even when count is larger, for example advance(4) on a short escape near the end.
void Tokenizer::advance(size_t count) {
    for (size_t i = 0; i < count && position_ < text_.size(); ++i) {
        if (text_[position_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++position_;
    }
}

// A comment stops before its newline, and the next pass consumes that newline as whitespace. A
// lone '/' breaks out and is later rejected by next().
void Tokenizer::skipSpaceAndComments() {
    while (position_ < text_.size()) {
        const char c = text_[position_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            advance();
        } else if (c == '/' && peekChar(1) == '/') {
            while (position_ < text_.size() && text_[position_] != '\n')
                advance();
        } else {
            break;
        }
    }
}

Token Tokenizer::next() {
    skipSpaceAndComments();
    // Taken after skipping, so the location points at the token's first character.
    const SourceLocation location{line_, column_};
    const size_t start = position_;
    // Once the text is exhausted, every further call returns another end token.
    if (position_ >= text_.size()) return Token{Token::Kind::end, {}, location};

    const char c = text_[position_];
    if (isIdentifierStart(c)) {
        while (position_ < text_.size() && isIdentifierPart(text_[position_]))
            advance();
        return Token{Token::Kind::identifier, text_.substr(start, position_ - start), location};
    }
    // A '-' or '+' followed by neither '>', a digit nor a letter matches no branch and fails as an
    // unexpected character.
    if (c == '-' && peekChar(1) == '>') {
        advance(2);
        return Token{Token::Kind::arrow, text_.substr(start, 2), location};
    }
    // A sign followed by a letter is also sent to number(), so "-inf" becomes a float token while
    // "-x" fails as an invalid number.
    if (isDigit(c) || ((c == '-' || c == '+') && (isDigit(peekChar(1)) || isIdentifierStart(peekChar(1)))))
        return number(location, start);
    if (c == '"') {
        advance();
        while (true) {
            // An unterminated string is reported at the opening quote, not at the end of the text.
            if (position_ >= text_.size()) fail(location, "unterminated string");
            const char d = text_[position_];
            if (d == '"') break;
            if (d == '\\') {
                const char e = peekChar(1);
                // \x needs exactly two hex digits, and advance(4) skips the backslash, the 'x' and
                // both digits; "\x4g" is rejected here.
                if (e == 'x') {
                    if (!isHexDigit(peekChar(2)) || !isHexDigit(peekChar(3)))
                        fail(SourceLocation{line_, column_}, "invalid \\x escape in string");
                    advance(4);
                    continue;
                }
                // A backslash as the last byte sees '\0' from peekChar and is reported as an
                // unknown escape.
                if (e != '"' && e != '\\' && e != 'n' && e != 't' && e != 'r' && e != '0')
                    fail(SourceLocation{line_, column_}, "unknown escape in string");
                advance(2);
                continue;
            }
            advance();
        }
        // Consumes the closing quote, so the token text keeps both quotes for decodeString to
        // strip.
        advance();
        return Token{Token::Kind::string, text_.substr(start, position_ - start), location};
    }
    switch (c) {
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '<':
        case '>':
        case ',':
        case '=':
        case ';':
        case '?':
            advance();
            return Token{Token::Kind::punctuation, text_.substr(start, 1), location};
        default:
            break;
    }
    // Control and non-ASCII bytes are reported by number, for example "unexpected byte 195", so
    // the message holds no raw byte.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
        fail(location, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)));
    fail(location, std::string("unexpected character '") + c + "'");
}

// Entered with position_ at the sign or first digit, and start is the same offset, so the token
// text includes the sign.
Token Tokenizer::number(SourceLocation location, size_t start) {
    if (text_[position_] == '-' || text_[position_] == '+') advance();
    // "-inf" consumes the sign, accepts "inf" and returns the float token "-inf"; "+nanx" fails
    // because the whole word is checked.
    if (isIdentifierStart(peekChar())) {
        // A signed special value: -inf, +nan …
        const size_t wordStart = position_;
        while (position_ < text_.size() && isIdentifierPart(text_[position_]))
            advance();
        if (!isSpecialFloatWord(text_.substr(wordStart, position_ - wordStart)))
            fail(location, "invalid number");
        return Token{Token::Kind::floating, text_.substr(start, position_ - start), location};
    }
    bool floating = false;
    // Example "0x1.8p3": the prefix is skipped, "1.8" counts two digits and sets floating, and
    // "p3" is read as the binary exponent.
    if (peekChar() == '0' && (peekChar(1) == 'x' || peekChar(1) == 'X')) {
        advance(2);
        size_t digits = 0;
        // A point is accepted before any digit, so "0x.8p1" is valid, but a second point fails.
        while (isHexDigit(peekChar()) || peekChar() == '.') {
            if (peekChar() == '.') {
                if (floating) fail(location, "invalid number");
                floating = true;
            } else {
                ++digits;
            }
            advance();
        }
        // "0x" alone or "0xp1" has no digits and is rejected.
        if (digits == 0) fail(location, "invalid hexadecimal number");
        if (peekChar() == 'p' || peekChar() == 'P') {
            floating = true;
            advance();
            if (peekChar() == '+' || peekChar() == '-') advance();
            if (!isDigit(peekChar())) fail(location, "invalid hexadecimal exponent");
            while (isDigit(peekChar()))
                advance();
        } else if (floating) {
            fail(location, "hexadecimal float without exponent");
        }
    } else {
        // "1." is a float with no fraction digits. ".5" never reaches here, because '.' does not
        // start a number in next().
        while (isDigit(peekChar()))
            advance();
        if (peekChar() == '.') {
            floating = true;
            advance();
            while (isDigit(peekChar()))
                advance();
        }
        // "1e-05" becomes floating; "1e" and "1e+" fail for lack of exponent digits.
        if (peekChar() == 'e' || peekChar() == 'E') {
            floating = true;
            advance();
            if (peekChar() == '+' || peekChar() == '-') advance();
            if (!isDigit(peekChar())) fail(location, "invalid exponent");
            while (isDigit(peekChar()))
                advance();
        }
    }
    // Rejects glued tails such as "12abc" and "1.2.3". 'e' is a hex digit, so "0x1e" is the
    // integer read earlier, not an exponent.
    if (isIdentifierPart(peekChar()) || peekChar() == '.') fail(location, "invalid number");
    return Token{floating ? Token::Kind::floating : Token::Kind::integer,
                 text_.substr(start, position_ - start), location};
}

// Performs no validation and relies on next() having checked the escapes. A trailing lone
// backslash is kept as is, and a \x without two hex digits emits nothing for the escape.
std::string Tokenizer::decodeString(std::string_view tokenText) {
    std::string value;
    // Text shorter than two characters yields an empty string.
    if (tokenText.size() < 2) return value;
    const std::string_view body = tokenText.substr(1, tokenText.size() - 2);
    value.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            value += c;
            continue;
        }
        const char e = body[++i];
        switch (e) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case '0':
                value += '\0';
                break;
            case 'x':
                if (i + 2 < body.size() && isHexDigit(body[i + 1]) && isHexDigit(body[i + 2])) {
                    // Example: "\x4f" gives hexValue('4') * 16 + hexValue('f') = 79 as one byte.
                    value += static_cast<char>(hexValue(body[i + 1]) * 16 + hexValue(body[i + 2]));
                    i += 2;
                }
                break;
            default:
                // Covers \" and \\, appending the escaped character itself.
                value += e;
                break;
        }
    }
    return value;
}

// Folds only ASCII letters; other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Used by number() for signed words; unsigned spellings of these words stay identifiers in next().
bool isSpecialFloatWord(std::string_view word) {
    return equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "infinity") ||
           equalsIgnoringCase(word, "nan");
}

}  // namespace platform::ml::program
