#pragma once

/// The half-precision float type of the toolkit's model arrays and weights.
///
/// It is g++'s `_Float16` (IEEE 754 binary16), a real arithmetic type: values
/// convert to and from `float` with ordinary casts (round to nearest even).
/// For whole arrays use `platform::dsp::convertFloat16ToFloat` and
/// `convertFloatToFloat16` (VectorOps.hpp), which use the CPU's conversion
/// instructions when it has them.
namespace platform {

using Float16 = _Float16;

static_assert(sizeof(Float16) == 2, "Float16 must be a 2-byte IEEE half-precision float");

}  // namespace platform
