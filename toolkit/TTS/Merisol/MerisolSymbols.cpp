/*
 * Builds the Merisol symbol table once, derives a reverse map from it, turns phoneme text into ids
 * with that map, and places the pad id 0 around and between the ids as the models expect.
 */
#include "toolkit/TTS/Merisol/MerisolSymbols.hpp"

#include "platform/text/Unicode.hpp"

namespace tessaphone::MerisolSymbols {

const std::vector<char32_t>& symbols() {
    // The function-local static is initialised once, and C++ makes that initialisation
    // thread-safe.
    static const std::vector<char32_t> table = [] {
        // A symbol's position is its id, so "_" is 0, which is the pad value that `intersperse`
        // writes.
        std::u32string text = U"_;:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
        for (char32_t c = U'A'; c <= U'Z'; ++c) text += c;
        for (char32_t c = U'a'; c <= U'z'; ++c) text += c;
        text += U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7"
                U"\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B\u025C\u025D"
                U"\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127"
                U"\u0265\u029C\u0268\u026A\u029D\u026D\u026C\u026B\u026E\u029F"
                U"\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278"
                U"\u03B8\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281"
                U"\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C"
                U"\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294"
                U"\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
                U"\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE"
                U"\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";
        return std::vector<char32_t>(text.begin(), text.end());
    }();
    return table;
}

const std::unordered_map<char32_t, int32_t>& scalarToID() {
    static const std::unordered_map<char32_t, int32_t> map = [] {
        std::unordered_map<char32_t, int32_t> result;
        const auto& table = symbols();
        // Later positions overwrite earlier ones, so a repeated symbol maps to its last index.
        for (size_t i = 0; i < table.size(); ++i) result[table[i]] = static_cast<int32_t>(i);
        return result;
    }();
    return map;
}

std::vector<int32_t> sequence(std::string_view phonemes) {
    const auto& map = scalarToID();
    std::vector<int32_t> ids;
    // Scalars missing from the table are skipped without error, so text with none of them gives an
    // empty vector.
    for (const char32_t scalar : platform::text::scalars(phonemes))
        if (const auto found = map.find(scalar); found != map.end()) ids.push_back(found->second);
    return ids;
}

std::vector<int32_t> intersperse(const std::vector<int32_t>& tokens) {
    // The result is zero-filled at size 2n+1, and token i lands at odd index 2i+1. For example,
    // [5, 9] becomes [0, 5, 0, 9, 0].
    std::vector<int32_t> result(tokens.size() * 2 + 1, 0);
    for (size_t i = 0; i < tokens.size(); ++i) result[2 * i + 1] = tokens[i];
    return result;
}

}  // namespace tessaphone::MerisolSymbols
