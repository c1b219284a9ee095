#pragma once

#include <set>
#include <string>
#include <string_view>

/// Which English words are read letter by letter.
namespace tessaphone::EnglishInitialisms {

/// Words always read with letter names when their letters can be spelled: "AI", "US".
const std::set<std::string, std::less<>>& letterNameOverrides();

/// Whether the word looks like an initialism: 2 to 5 characters, each an ASCII capital A-Z.
bool isCandidate(std::string_view word);

}  // namespace tessaphone::EnglishInitialisms
