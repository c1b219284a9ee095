#pragma once

#include <string>
#include <string_view>

#include "platform/ml/program/Limits.hpp"
#include "platform/ml/program/Program.hpp"

/// Reads the text form of an ML program (`model.mil`) into a `Program`.
///
/// Accepts both spellings of the format: 1.0 (`tensor<int32, []>(1)`) and 1.3
/// (`int32(1)`); decimal and hexadecimal floats, and `inf`/`-inf`/`nan` (any case,
/// also `infinity`) for float values; both multi-result statement forms
/// (`T a, T b = op(…)` and `(T a, T b) = op(…)`); statements without results;
/// `?` dimensions; tuple, list and dictionary literals; `state<…>` parameters;
/// nested blocks after an operation's attributes, each written
/// `[(T input, …)] { statements } -> (outputs)`; several functions; `//` comments.
///
/// Tensor literals must match their declared type: nested brackets one level per
/// dimension (a flat list of all elements is also accepted), element count equal
/// to the shape's product (a `?` takes its size from the literal), integers within
/// the element type's range. Attributes other than `val` and the parameters of
/// `constexpr_*` operations whose literal cannot be understood are skipped, so
/// compiler-added attributes of unknown form do not stop a load.
///
/// Errors: `ProgramError` malformedFile (syntax, with line and column),
/// invalidProgram (a literal that does not fit its type, with location),
/// unsupportedFeature (unknown data type or opset, program version other than 1.x).
/// Names are not resolved here; see ProgramValidator.hpp.
namespace platform::ml::program {

struct ParseOptions {
    std::string fileName = "model.mil";
    Limits limits;
};

Program parseProgram(std::string_view text, const ParseOptions& options = {});

/// Reads one typed literal (`tensor<int32, [2]>([1, 2])`) on its own; for tools and tests.
Value parseValue(std::string_view text, const ParseOptions& options = {});

}  // namespace platform::ml::program
