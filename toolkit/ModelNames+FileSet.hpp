#pragma once

// Shared by the ModelNames source files only.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace tessaphone::ModelNames::detail {

/// A set of file names from a list of names.
inline std::set<std::string> fileSet(std::initializer_list<std::string_view> files) {
    std::set<std::string> set;
    for (auto file : files)
        set.emplace(file);
    return set;
}

}  // namespace tessaphone::ModelNames::detail
