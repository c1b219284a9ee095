#pragma once

#include <string>
#include <string_view>

namespace tessaphone {

/// The Kestrom normaliser's output buffer. Pushing "." or "," first pulls it back over trailing
/// whitespace and stray punctuation, so that "Hello , world" becomes "Hello, world" and "Wait!,"
/// becomes "Wait,".
struct KestromStringAppender {
    std::u32string scalars;

    /// Appends the scalar; "." and "," first drop trailing whitespace and the scalars
    /// ! ( ) * , - . / : ; < = > ? [ \ ] ^ _ { | } ~ ` (and a "$" not after a digit).
    void push(char32_t scalar);
    /// `push` of each scalar of the UTF-8 text.
    void pushString(std::string_view text);
    /// Appends " " unless the buffer is empty or already ends with whitespace.
    void pushWhitespace();
    /// Ignoring one final ".", the buffer ends with a standalone "n" or "N" (N° 5).
    bool endsWithN() const;
    /// Ignoring trailing whitespace, the buffer ends with a standalone "1" (not 21, 0.1 or 2,1).
    bool endsWithOne() const;
    /// The buffer ends with whitespace after a digit ("20 ").
    bool endsWithSpacedDigit() const;
};

}  // namespace tessaphone
