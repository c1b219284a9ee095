#include "toolkit/TTS/Shared/EnglishInitialisms.hpp"

#include <algorithm>

namespace tessaphone::EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
    static const std::set<std::string, std::less<>> words = {"AI", "US"};
    return words;
}

bool isCandidate(std::string_view word) {
    // Every character must be one ASCII capital, so the byte count is the character count.
    return word.size() >= 2 && word.size() <= 5 &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace tessaphone::EnglishInitialisms
