#pragma once

#include <bitset>
#include <string_view>

/// The ASCII character sets that say which characters may stay unencoded in each part of a URL
/// (Foundation's `CharacterSet.urlPathAllowed` and its siblings), for `percentEncode`.
///
/// Every byte outside a set, and every byte of a non-ASCII character, is percent-encoded. The sets
/// follow the URL grammar: for example urlPathAllowed is the letters, the digits and "-._~!$&'()*+,;=:@/";
/// "%" is in none of them, so an existing escape is encoded again ("%" becomes "%25").
namespace platform::net {

class URLCharacterSet {
public:
    /// The empty set.
    URLCharacterSet() = default;

    /// The ASCII letters and digits plus the characters of `extra` (ASCII only; other bytes are ignored).
    static URLCharacterSet alphanumericsAnd(std::string_view extra);

    /// Letters, digits and "-._~!$&'()*+,;=:@/".
    static const URLCharacterSet& urlPathAllowed();
    /// Letters, digits and "-._~!$&'()*+,;=:@/?".
    static const URLCharacterSet& urlQueryAllowed();
    /// Letters, digits and "-._~!$&'()*+,;=:@/?".
    static const URLCharacterSet& urlFragmentAllowed();
    /// Letters, digits and "-._~!$&'()*+,;=:[]".
    static const URLCharacterSet& urlHostAllowed();
    /// Letters, digits and "-._~!$&'()*+,;=".
    static const URLCharacterSet& urlUserAllowed();
    /// Letters, digits and "-._~!$&'()*+,;=".
    static const URLCharacterSet& urlPasswordAllowed();

    bool contains(char character) const {
        const auto byte = static_cast<unsigned char>(character);
        return byte < 128 && bits_.test(byte);
    }

private:
    std::bitset<128> bits_;
};

}  // namespace platform::net
