#pragma once

#include <string>
#include <string_view>

#include "platform/ml/program/Token.hpp"

/// Splits a program text into tokens, one at a time.
///
/// Identifiers are `[A-Za-z_][A-Za-z0-9_@]*`. Numbers: optional `-`, decimal
/// (`12`, `0.125`, `1e-05`) or C99 hexadecimal (`0x1.5p-17`); a number with a
/// point, an exponent or a binary exponent is a float. `inf`, `-inf`, `nan`,
/// `infinity` (any case) come out as identifiers, or as a float token when they
/// carry a sign. Strings are double-quoted with the escapes `\" \\ \n \t \r \0
/// \xHH`. `//` starts a comment running to the end of the line. Everything else
/// is single-character punctuation or `->`. A character that fits none of these
/// throws `ProgramError` (malformedFile) with its location.
namespace platform::ml::program {

class Tokenizer {
public:
    Tokenizer(std::string_view text, std::string fileName);

    Token next();
    const std::string& fileName() const { return fileName_; }

    /// Decodes a string token's text (quotes and escapes) to its value.
    static std::string decodeString(std::string_view tokenText);

private:
    [[noreturn]] void fail(SourceLocation location, std::string_view reason) const;
    char peekChar(size_t ahead = 0) const;
    void advance(size_t count = 1);
    void skipSpaceAndComments();
    Token number(SourceLocation location, size_t start);

    std::string_view text_;
    std::string fileName_;
    size_t position_ = 0;
    uint32_t line_ = 1;
    uint32_t column_ = 1;
};

/// ASCII comparison without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
/// "inf", "infinity" and "nan" in any case: the words the text format reads as float values.
bool isSpecialFloatWord(std::string_view word);

}  // namespace platform::ml::program
