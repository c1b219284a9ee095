/*
 * Builds ASCII bitsets of the characters each URL part may leave unescaped. alphanumericsAnd sets
 * the letters, the digits and the ASCII characters of extra. Each named set is built once in a
 * function-local static and returned by reference, so repeated calls share one object.
 */
#include "platform/net/URLCharacterSet.hpp"

namespace platform::net {

URLCharacterSet URLCharacterSet::alphanumericsAnd(std::string_view extra) {
    URLCharacterSet set;
    for (char c = 'a'; c <= 'z'; ++c)
        set.bits_.set(static_cast<unsigned char>(c));
    for (char c = 'A'; c <= 'Z'; ++c)
        set.bits_.set(static_cast<unsigned char>(c));
    for (char c = '0'; c <= '9'; ++c)
        set.bits_.set(static_cast<unsigned char>(c));
    for (char c : extra) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 128 and above are skipped because the bitset has only 128 positions; contains
        // likewise reports them as absent.
        if (byte < 128) set.bits_.set(byte);
    }
    return set;
}

const URLCharacterSet& URLCharacterSet::urlPathAllowed() {
    static const URLCharacterSet set = alphanumericsAnd("-._~!$&'()*+,;=:@/");
    return set;
}

const URLCharacterSet& URLCharacterSet::urlQueryAllowed() {
    static const URLCharacterSet set = alphanumericsAnd("-._~!$&'()*+,;=:@/?");
    return set;
}

const URLCharacterSet& URLCharacterSet::urlFragmentAllowed() {
    static const URLCharacterSet set = alphanumericsAnd("-._~!$&'()*+,;=:@/?");
    return set;
}

const URLCharacterSet& URLCharacterSet::urlHostAllowed() {
    // Brackets are allowed here so that an IP literal such as "[::1]" stays unescaped.
    static const URLCharacterSet set = alphanumericsAnd("-._~!$&'()*+,;=:[]");
    return set;
}

const URLCharacterSet& URLCharacterSet::urlUserAllowed() {
    static const URLCharacterSet set = alphanumericsAnd("-._~!$&'()*+,;=");
    return set;
}

const URLCharacterSet& URLCharacterSet::urlPasswordAllowed() {
    static const URLCharacterSet set = alphanumericsAnd("-._~!$&'()*+,;=");
    return set;
}

}  // namespace platform::net
