#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tessaphone {

/// The double to store in JSON for a single-precision value, so that the
/// encoded number is the float's own shortest text ("42.37", not the
/// "42.369998931884766" a plain widening to double would print).
/// Every `to_json` of a type with `float` fields goes through this.
double jsonNumber(float value);

/// JSON has neither infinity nor not-a-number, and a file holding one is
/// refused by every reader. The toolkit's result types keep such values in
/// memory (a real-time factor from a zero processing time, a NaN confidence)
/// but write them as null; reading gives null back as the field's default.
///
/// The JSON value of a number: the number itself (floats through
/// `jsonNumber`), or null when it is not finite.
nlohmann::json finiteJsonNumber(double value);
nlohmann::json finiteJsonNumber(float value);

/// Reads a number written by `finiteJsonNumber`: null gives `fallback`; any
/// other value must be a number, else the reader's type error is thrown.
double numberOrDefault(const nlohmann::json& value, double fallback);
float numberOrDefault(const nlohmann::json& value, float fallback);

}  // namespace tessaphone
