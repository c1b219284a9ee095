/*
 * Maps each of the four forms to ICU's normaliser and sends them all through one normalize routine
 * that skips work for ASCII and already-normalised text. The equality and ordering helpers compare
 * NFC forms, and they skip normalising when the bytes match or both sides are ASCII.
 */
#include "platform/text/Normalization.hpp"

#include <unicode/normalizer2.h>

#include "platform/text/IcuSupport.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {

namespace {

enum class Form { nfc, nfd, nfkc, nfkd };

// ICU's getters return instances that ICU owns, so a reference is handed out; checkIcu throws
// before a null instance could be dereferenced.
const icu::Normalizer2& normalizer(Form form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = nullptr;
    switch (form) {
        case Form::nfc:
            instance = icu::Normalizer2::getNFCInstance(status);
            break;
        case Form::nfd:
            instance = icu::Normalizer2::getNFDInstance(status);
            break;
        case Form::nfkc:
            instance = icu::Normalizer2::getNFKCInstance(status);
            break;
        case Form::nfkd:
            instance = icu::Normalizer2::getNFKDInstance(status);
            break;
    }
    detail::checkIcu(status, "Normalizer2::getInstance");
    return *instance;
}

// Well-formed text in the given form is returned as is; ICU's quick check answers "maybe" for
// some NFC/NFKC inputs, and those take the full path (which is also correct for them).
std::string normalize(std::string_view text, Form form) {
    // ASCII text is the same in all four forms, so it is copied unchanged.
    if (isAscii(text)) return std::string(text);
    const icu::Normalizer2& instance = normalizer(form);
    const bool wellFormed = isValidUtf8(text);
    // The repaired copy is built only for ill-formed text; input then views either the caller's
    // text or that local copy, which outlives every use below.
    const std::string repaired = wellFormed ? std::string() : repairUtf8(text);
    const std::string_view input = wellFormed ? text : std::string_view(repaired);

    UErrorCode status = U_ZERO_ERROR;
    if (instance.isNormalizedUTF8(detail::stringPiece(input), status) && U_SUCCESS(status)) {
        return std::string(input);
    }
    // The status is reset because ICU calls do nothing when given a status that already holds a
    // failure from the quick check.
    status = U_ZERO_ERROR;
    std::string result;
    // Leaves a quarter extra room for forms that grow, e.g. 125 bytes reserved for 100 bytes of
    // input.
    result.reserve(input.size() + input.size() / 4);
    icu::StringByteSink<std::string> sink(&result);
    instance.normalizeUTF8(0, detail::stringPiece(input), sink, nullptr, status);
    detail::checkIcu(status, "Normalizer2::normalizeUTF8");
    return result;
}

}  // namespace

std::string nfc(std::string_view text) {
    return normalize(text, Form::nfc);
}
std::string nfd(std::string_view text) {
    return normalize(text, Form::nfd);
}
std::string nfkc(std::string_view text) {
    return normalize(text, Form::nfkc);
}
std::string nfkd(std::string_view text) {
    return normalize(text, Form::nfkd);
}

// Unlike normalize, this does not repair ill-formed text, so such text is never reported as NFC.
bool isNfc(std::string_view text) {
    if (isAscii(text)) return true;
    if (!isValidUtf8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool result = normalizer(Form::nfc).isNormalizedUTF8(detail::stringPiece(text), status);
    detail::checkIcu(status, "Normalizer2::isNormalizedUTF8");
    return result;
}

// For example, C3 A9 ("é") and 65 CC 81 ("e" + U+0301) differ as bytes and are not both ASCII, but
// the second becomes C3 A9 in NFC, so they are equal.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

std::strong_ordering canonicalCompare(std::string_view a, std::string_view b) {
    if (a == b) return std::strong_ordering::equal;
    // ASCII text is its own NFC form, so plain byte order gives the same result without
    // normalising.
    if (isAscii(a) && isAscii(b)) return a <=> b;
    return std::string_view(nfc(a)) <=> std::string_view(nfc(b));
}

}  // namespace platform::text
