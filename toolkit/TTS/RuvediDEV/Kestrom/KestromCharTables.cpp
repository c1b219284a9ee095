/*
 * Lookup tables for the Kestrom normaliser. Each function maps one Unicode scalar to a replacement
 * letter or digit, to a spoken English name, or to a yes/no class, and returns nothing for a
 * scalar it does not cover. fold searches a table; the others use switch statements or index
 * arithmetic, and they share no state.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromCharTables.hpp"

#include <algorithm>
#include <array>

namespace tessaphone::KestromCharTables {

std::optional<char32_t> fold(char32_t scalar) {
    const auto table = folds();
    // std::lower_bound finds the first entry whose scalar is not below the key, so folds() must be
    // sorted ascending by scalar. A miss, or a neighbour that is not equal, yields nullopt. Among
    // duplicate entries the first one wins.
    const auto it = std::lower_bound(table.begin(), table.end(), scalar,
                                     [](const Fold& entry, char32_t key) { return entry.scalar < key; });
    if (it == table.end() || it->scalar != scalar) return std::nullopt;
    return it->letter;
}

std::optional<char32_t> subscriptBase(char32_t scalar) {
    // This contiguous run maps by offset from '0': 0x2085 gives '0' + 5, that is '5'. The switch
    // below covers the scattered cases.
    if (scalar >= 0x2080 && scalar <= 0x2089) return U'0' + (scalar - 0x2080);
    switch (scalar) {
        case 0x208A:
            return U'+';
        case 0x208B:
            return U'-';
        case 0x2090:
            return U'a';
        case 0x2091:
            return U'e';
        case 0x2092:
            return U'o';
        case 0x2093:
            return U'x';
        case 0x2095:
            return U'h';
        case 0x2096:
            return U'k';
        case 0x2097:
            return U'l';
        case 0x2098:
            return U'm';
        case 0x2099:
            return U'n';
        case 0x209A:
            return U'p';
        case 0x209B:
            return U's';
        case 0x209C:
            return U't';
        case 0x1D62:
            return U'i';
        case 0x2C7C:
            return U'j';
        default:
            return std::nullopt;
    }
}

bool isSpaceLike(char32_t scalar) {
    switch (scalar) {
        case U'*':
        case U'[':
        case U']':
        case U'{':
        case U'}':
        case 0x00B7:
        case 0x2013:
        case 0x2014:
        case 0x2022:
        case 0x2023:
        case 0x2190:
        case 0x2191:
        case 0x2192:
        case 0x2193:
        case 0x25E6:
        case 0x279C:
        case 0x27A1:
            return true;
        default:
            return false;
    }
}

std::optional<std::string_view> greek(char32_t scalar) {
    // Alphabet order from alpha; offset 17 is the final sigma among the small letters and
    // unassigned among the capitals.
    static constexpr std::array<std::string_view, 25> names = {
        "alpha", "beta",   "gamma",   "delta", "epsilon", "zeta",    "eta",  "theta", "iota",
        "kappa", "lambda", "mu",      "nu",    "xi",      "omicron", "pi",   "rho",   "sigma",
        "sigma", "tau",    "upsilon", "phi",   "chi",     "psi",     "omega"};
    // Small letters index from 0x03B1, so 0x03B3 gives offset 2, "gamma". Offset 17 reaches the
    // first of the two "sigma" entries.
    if (scalar >= 0x03B1 && scalar <= 0x03C9) return names[scalar - 0x03B1];
    // Capitals share the table from 0x0391, so 0x03A2 (offset 17) is rejected rather than read as
    // sigma.
    if (scalar >= 0x0391 && scalar <= 0x03A9 && scalar != 0x03A2) return names[scalar - 0x0391];
    return std::nullopt;
}

std::optional<std::string_view> symbol(char32_t scalar) {
    switch (scalar) {
        case 0x00D7:
            return "times";
        case 0x00F7:
            return "divided by";
        case 0x2030:
            return "per mille";
        case 0x2211:
            return "sigma";
        case 0x221A:
            return "square root of";
        case 0x221E:
            return "infinity";
        case 0x2248:
            return "approximately";
        case 0x2260:
            return "is not equal to";
        case 0x2264:
            return "less than or equal to";
        case 0x2265:
            return "greater than or equal to";
        default:
            return std::nullopt;
    }
}

}  // namespace tessaphone::KestromCharTables
