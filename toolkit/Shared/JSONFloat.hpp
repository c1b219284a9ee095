#pragma once

namespace tessaphone {

/// The double to store in JSON for a single-precision value, so that the
/// encoded number is the float's own shortest text ("42.37", not the
/// "42.369998931884766" a plain widening to double would print).
/// Every `to_json` of a type with `float` fields goes through this.
double jsonNumber(float value);

}  // namespace tessaphone
