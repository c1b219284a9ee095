#pragma once

/// The 16-bit IEEE-754 floating-point type (binary16) of the whole project.
///
/// g++ provides it natively as `_Float16`: arithmetic is done in float and rounded back on store, and
/// conversions from float and double round to nearest even. Model tensors, the array helpers and the
/// signal code all use this one name so that half-precision data is spelled the same everywhere.
namespace platform {

using Float16 = _Float16;

static_assert(sizeof(Float16) == 2, "Float16 must be the 2-byte IEEE binary16 type");

}  // namespace platform
