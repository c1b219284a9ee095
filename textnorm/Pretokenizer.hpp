#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wordshaper {

/// One token of a pretokenized sentence: its text (never empty, never holding White_Space) and the
/// separator that stands before it when the sentence is rebuilt: "" or " ". The first token of
/// the input has "", the first token of every later word " ", every other token "".
struct Pretoken {
    std::string text;
    std::string_view separator;

    bool operator==(const Pretoken&) const = default;
};

/// Cuts a sentence into tokens: words at White_Space; within a word, each leading and trailing
/// edge mark (! " ( ) , . : ; ? [ ] ` { }) is a token, and the core is cut at the split marks
/// (! ' ( ) ? [ ] { } § and en dash), each split mark a token of its own.
std::vector<Pretoken> pretokenize(std::string_view text);

/// Appends one piece with its separator; a piece that begins with an ASCII letter or digit after
/// a closing mark (! ) ? ] } or en dash) with no separator gets one space.
void push_detokenized(std::string& out, std::string_view separator, std::string_view piece);

}  // namespace wordshaper
