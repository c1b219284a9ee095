// Development-time generator of the Kestrom front end's two data tables (never built with the
// product; run through generate-tables.sh):
//
//   KestromCharTables+Folds.cpp         every letter of U+00C0-U+024F and U+1E00-U+1EFF whose
//                                       canonical decomposition is one ASCII letter followed only
//                                       by combining marks, mapped to that letter, except the 46
//                                       accented letters of Latin-1 that the model reads as they are;
//   KestromTopLevelDomains+List.cpp     the top-level labels of the ICANN section of the public
//                                       suffix list, upper-cased, internationalised ones in their
//                                       ASCII ("XN--") form, reconciled with the root-zone edition
//                                       the model's text was prepared with (see the lists below).
//
// Usage: generate-tables <public_suffix_list.dat> <output folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>
#include <vector>

namespace {

// Accented Latin-1 letters kept as they are.
constexpr char32_t keptLatin1[] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF, 0xD1, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD9, 0xDA, 0xDB, 0xDC, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE7, 0xE8, 0xE9,
    0xEA, 0xEB, 0xED, 0xEE, 0xEF, 0xF1, 0xF3, 0xF4, 0xF5, 0xF6, 0xF9, 0xFA, 0xFB, 0xFC,
};

// Labels of this public suffix list edition that were not delegated in the root-zone edition of
// 1479 names: two retired brand domains, the special-use "onion", and nine internationalised
// variants of country names that the suffix list carries but the root does not.
const std::set<std::string> notInRoot = {
    "LINDE",
    "MACYS",
    "ONION",
    "XN--MGB2DDES",
    "XN--MGBA3A4FRA",
    "XN--MGBAI9A5EVA00B",
    "XN--MGBERP4A5D4A87G",
    "XN--MGBQLY7C0A67FBC",
    "XN--MGBQLY7CVAFR",
    "XN--MGBTF8FL",
    "XN--MIX082F",
    "XN--NNX388A",
};
// Delegated in that edition but missing from this suffix list edition.
const std::set<std::string> missingFromList = {"WED"};
// Delegated in that edition, retired before the edition the model's text was prepared with.
const std::set<std::string> retired = {
    "ABARTH",
    "ALFAROMEO",
    "AVIANCA",
    "BANANAREPUBLIC",
    "BENTLEY",
    "CBS",
    "CITYEATS",
    "COMCAST",
    "COOKINGCHANNEL",
    "DABUR",
    "DUNLOP",
    "ETISALAT",
    "FIAT",
    "FOODNETWORK",
    "FRONTDOOR",
    "GUARDIAN",
    "HGTV",
    "HOTELES",
    "KERRYLOGISTICS",
    "KINDER",
    "LANCASTER",
    "LANCIA",
    "LIPSY",
    "MASERATI",
    "MUTUAL",
    "NATURA",
    "NORTHWESTERNMUTUAL",
    "OLDNAVY",
    "PASSAGENS",
    "PRAMERICA",
    "REDSTONE",
    "ROCHER",
    "SCA",
    "SHAW",
    "SHOWTIME",
    "TIFFANY",
    "TRAVELCHANNEL",
    "VOLKSWAGEN",
    "VUELOS",
    "XFINITY",
    "XN--MGBAAKC7DVF",
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "generate-tables: " << message << "\n";
    std::exit(1);
}

std::string hex(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(c));
    return buffer;
}

std::vector<std::pair<char32_t, char>> makeFolds() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) fail("no NFD instance");
    std::vector<std::pair<char32_t, char>> folds;
    auto scan = [&](char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; ++c) {
            if (std::find(std::begin(keptLatin1), std::end(keptLatin1), c) != std::end(keptLatin1)) continue;
            UChar source[2];
            int32_t sourceLength = 0;
            U16_APPEND_UNSAFE(source, sourceLength, c);
            UChar decomposed[32];
            status = U_ZERO_ERROR;
            const int32_t length = unorm2_normalize(nfd, source, sourceLength, decomposed, 32, &status);
            if (U_FAILURE(status) || length < 2) continue;
            const UChar base = decomposed[0];
            if (!((base >= u'A' && base <= u'Z') || (base >= u'a' && base <= u'z'))) continue;
            bool marksOnly = true;
            for (int32_t i = 1; i < length;) {
                UChar32 mark;
                U16_NEXT(decomposed, i, length, mark);
                if ((U_GET_GC_MASK(mark) & U_GC_M_MASK) == 0) marksOnly = false;
            }
            if (marksOnly) folds.emplace_back(c, static_cast<char>(base));
        }
    };
    scan(0x00C0, 0x024F);
    scan(0x1E00, 0x1EFF);
    return folds;
}

std::string toAscii(const std::string& label) {
    bool ascii = true;
    for (const unsigned char c : label)
        ascii = ascii && c < 0x80;
    std::string result;
    if (ascii) {
        result = label;
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) fail("no IDNA instance");
        char buffer[256];
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_labelToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()),
                                                       buffer, sizeof buffer, &info, &status);
        uidna_close(idna);
        if (U_FAILURE(status) || info.errors != 0) fail("IDNA refuses " + label);
        result.assign(buffer, static_cast<std::size_t>(length));
    }
    for (auto& c : result)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return result;
}

std::set<std::string> makeDomains(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::set<std::string> labels;
    bool icann = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("===BEGIN ICANN DOMAINS===") != std::string::npos) icann = true;
        if (line.find("===END ICANN DOMAINS===") != std::string::npos) icann = false;
        const auto end = line.find_first_of(" \t\r");
        if (end != std::string::npos) line.resize(end);
        if (!icann || line.empty() || line.starts_with("//")) continue;
        const auto dot = line.rfind('.');
        std::string top = dot == std::string::npos ? line : line.substr(dot + 1);
        if (top.starts_with('!') || top.starts_with('*')) top.erase(0, 1);
        labels.insert(toAscii(top));
    }
    for (const auto& name : notInRoot) {
        if (!labels.erase(name)) fail("the list no longer holds " + name);
    }
    for (const auto& name : missingFromList) {
        if (!labels.insert(name).second) fail("the list now holds " + name);
    }
    if (labels.size() != 1479)
        fail("the root-zone edition has 1479 names, got " + std::to_string(labels.size()));
    for (const auto& name : retired) {
        if (!labels.erase(name)) fail("no " + name + " to retire");
    }
    return labels;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: generate-tables <public_suffix_list.dat> <output folder>");
    const std::string folder = argv[2];
    const char* header =
        "// Generated by tools/generate-tables.sh (tools/generate-tables.cpp); do not edit.\n";

    const auto folds = makeFolds();
    std::ostringstream f;
    f << header << "// Source: ICU " << U_ICU_VERSION << " canonical decompositions.\n"
      << "#include \"toolkit/TTS/RuvediDEV/Kestrom/KestromCharTables.hpp\"\n\n"
      << "namespace tessaphone::KestromCharTables {\n\n"
      << "namespace {\nconstexpr Fold foldTable[] = {\n";
    for (const auto& [scalar, letter] : folds)
        f << "    {" << hex(scalar) << ", U'" << letter << "'},\n";
    f << "};\n}  // namespace\n\nstd::span<const Fold> folds() { return foldTable; }\n\n"
      << "}  // namespace tessaphone::KestromCharTables\n";
    write(folder + "/KestromCharTables+Folds.cpp", f.str());

    const auto domains = makeDomains(argv[1]);
    std::ostringstream d;
    d << header << "// Source: the ICANN section of the public suffix list, top-level labels.\n"
      << "#include <string_view>\n\n"
      << "#include \"toolkit/TTS/RuvediDEV/Kestrom/KestromTopLevelDomains.hpp\"\n\n"
      << "namespace tessaphone::KestromTopLevelDomains {\n\n"
      << "namespace {\nusing namespace std::string_view_literals;\nconstexpr std::string_view names[] = {\n";
    // Several names to a line, so the list reads as one table rather than 1,438 lines.
    std::string line = "   ";
    for (const auto& name : domains) {
        const std::string piece = " \"" + name + "\"sv,";
        if (line.size() + piece.size() > 110) {
            d << line << "\n";
            line = "   ";
        }
        line += piece;
    }
    if (line.size() > 3) d << line << "\n";
    d << "};\n}  // namespace\n\nstd::span<const std::string_view> all() { return names; }\n\n"
      << "}  // namespace tessaphone::KestromTopLevelDomains\n";
    write(folder + "/KestromTopLevelDomains+List.cpp", d.str());

    std::cout << folds.size() << " folds, " << domains.size() << " top-level domains\n";
    return 0;
}
