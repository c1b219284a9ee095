#pragma once

#include <string>

#include "platform/ml/program/Program.hpp"
#include "platform/ml/program/Value.hpp"

/// Prints a program in the text syntax of `model.mil` that Parser.hpp reads, so that
/// parseProgram(printProgram(p)) gives back `p` (apart from source locations).
///
/// The output uses the 1.0 spellings for every type and scalar (`tensor<int32, []>(1)`), which the
/// parser accepts under any program version; the header keeps the program's own version. Floating-point
/// elements are printed as C99 hexadecimal floats (exact for every width) or `inf`/`-inf`/`nan`;
/// sub-byte integers as their unpacked values; strings with `\"`, `\\`, `\n`, `\t` and `\xHH` escapes.
/// Weight-file literals print as `BLOBFILE(path = …, offset = …)` and are not resolved. Tensors with no
/// elements print as `TYPE()`; a tuple's members, a list's elements and a dictionary's keys and values
/// print as typed literals. Nested blocks follow the operation's attributes as
/// `(T input, …) { statements } -> (outputs)`.
///
/// Names that are not identifiers (`[A-Za-z_][A-Za-z0-9_@]*`) cannot be printed: ProgramError
/// (invalidProgram) naming them.
namespace platform::ml::program {

std::string printProgram(const Program& program);
std::string printValue(const Value& value);

}  // namespace platform::ml::program
