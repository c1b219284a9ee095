#pragma once

#include <string_view>

#include "platform/ml/program/SourceLocation.hpp"

/// A lexical token of a program text. `text` points into the text; strings keep
/// their quotes and escapes (decoded by the parser).
namespace platform::ml::program {

struct Token {
    enum class Kind { identifier, integer, floating, string, punctuation, arrow, end };

    Kind kind = Kind::end;
    std::string_view text;
    SourceLocation location;

    bool is(char punctuation) const {
        return kind == Kind::punctuation && text.size() == 1 && text[0] == punctuation;
    }
    bool isIdentifier(std::string_view word) const { return kind == Kind::identifier && text == word; }
};

}  // namespace platform::ml::program
