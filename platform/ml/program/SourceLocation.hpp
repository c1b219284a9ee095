#pragma once

#include <cstdint>

/// A position in a program text: 1-based line and 1-based column counted in bytes.
namespace platform::ml::program {

struct SourceLocation {
    uint32_t line = 0;
    uint32_t column = 0;

    bool operator==(const SourceLocation&) const = default;
};

}  // namespace platform::ml::program
