/*
 * Tells whether a label is a listed top-level domain: it is upper-cased and looked up in a hash
 * set built from all() on first use.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromTopLevelDomains.hpp"

#include <string>
#include <unordered_set>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone::KestromTopLevelDomains {

bool contains(std::u32string_view label) {
    static const std::unordered_set<std::string_view> set(all().begin(), all().end());
    std::string upper;
    bool ascii = true;
    for (const char32_t c : label)
        ascii = ascii && c < 0x80;
    // Non-ASCII labels take full Unicode upper-casing; a result that is still not ASCII cannot
    // match the list.
    if (ascii) {
        for (const char32_t c : label)
            upper += static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
    } else {
        upper = platform::text::uppercased(platform::text::fromScalars(label));
        if (!platform::text::isAscii(upper)) return false;
    }
    return set.contains(upper);
}

}  // namespace tessaphone::KestromTopLevelDomains
