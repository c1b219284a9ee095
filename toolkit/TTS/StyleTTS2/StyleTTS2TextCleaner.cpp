/*
 * Builds the StyleTTS2 symbol table once and turns text into symbol ids. symbols() lists the pad,
 * the punctuation, the ASCII letters and the IPA string in that order, splitting each into
 * user-perceived characters, so a symbol's position is its id. dictionary() keys those symbols by
 * their NFC form. encode() splits its input the same way and looks each NFC character up there.
 * Both tables are function-local statics, so they are built on first use, and a caller cannot see
 * a half-built one.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"

#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"

namespace tessaphone::StyleTTS2TextCleaner {

std::string_view ipaLetters() {
    static constexpr std::string_view text =
        "\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7"
        "\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B\u025C\u025D"
        "\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127"
        "\u0265\u029C\u0268\u026A\u029D\u026D\u026C\u026B\u026E\u029F"
        "\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278"
        "\u03B8\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281"
        "\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C"
        "\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294"
        "\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
        "\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE"
        "\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";
    return text;
}

const std::vector<std::string>& symbols() {
    static const std::vector<std::string> list = [] {
        // The pad goes in first so that it gets id 0, the id that encode pushes when prependPad is
        // set.
        std::vector<std::string> out{std::string(padSymbol)};
        for (const auto part : {punctuation, letters, ipaLetters()})
            for (const auto character : platform::text::characters(part)) out.emplace_back(character);
        return out;
    }();
    return list;
}

const std::map<std::string, int32_t, std::less<>>& dictionary() {
    static const std::map<std::string, int32_t, std::less<>> table = [] {
        std::map<std::string, int32_t, std::less<>> out;
        const auto& list = symbols();
        // emplace keeps the first entry for a key, so if two symbols share an NFC form, the lower
        // id wins and the later id is never produced by encode.
        for (size_t i = 0; i < list.size(); ++i) out.emplace(platform::text::nfc(list[i]), static_cast<int32_t>(i));
        return out;
    }();
    return table;
}

// Counts list entries, not dictionary keys, so any NFC duplicate still adds to the size and every
// id stays below it.
int64_t vocabularySize() { return static_cast<int64_t>(symbols().size()); }

std::vector<int32_t> encode(std::string_view text, bool prependPad) {
    const auto& table = dictionary();
    std::vector<int32_t> ids;
    if (prependPad) ids.push_back(0);
    // A character that is absent from the table is dropped silently. An empty or wholly unknown
    // text therefore gives an empty vector, or just {0} with the pad.
    for (const auto character : platform::text::characters(text)) {
        const auto found = table.find(platform::text::nfc(character));
        if (found != table.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace tessaphone::StyleTTS2TextCleaner
