/*
 * Rewrites a spoken amount followed by a currency name as the currency's symbol and the amount in
 * Devanagari digits. Names are indexed by first word. At each word, process scans the run of
 * amount words for a name, reads the words before it with readAmount, and picks the written form
 * by the name's row. Paise get a "p" prefix, rupees may take a following paise amount after a
 * decimal point, and every other row puts its symbol before the amount.
 */
#include "textnorm/itn/hi/Money.hpp"

#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::money {

namespace {

// A currency's spoken names, up to four, and the symbol written before its amount.
struct Currency {
    std::array<std::string_view, 4> names;  // unused names are empty
    std::string_view symbol;
};

// Searched in this order: the names of several words sit above the one-word names they end with.
constexpr std::array<Currency, 23> CURRENCIES = {{
    {{"अल्जीरियाई दिनार"}, "دج"},
    {{"बेलारूसी रूबल"}, "br"},
    {{"चीनी युआन"}, "元"},
    {{"आर्मेनियाई ड्राम"}, "֏"},
    {{"अरूबान फ्लोरिन"}, "ƒ"},
    {{"त्रिनिदाद और टोबैगो डॉलर"}, "tt$"},
    {{"तुर्की लिरा"}, "₺"},
    {{"युगांडा शिलिंग"}, "ush"},
    {{"यूक्रेनी ग्रिव्ना"}, "₴"},
    {{"वेनेजुएलन बोलिवार"}, "bs."},
    {{"साइप्रस पाउंड"}, "cyp"},
    {{"बहरीन दिरहम"}, ".د.ب"},
    {{"अजरबैजानी मनात"}, "₼"},
    {{"बुरुंडी फ्रैंक"}, "fbu"},
    {{"कैमन आइलैंड्स डॉलर"}, "ci$"},
    {{"लिलांगेनी"}, "l"},
    {{"बिटकॉइन"}, "₿"},
    {{"वॉन"}, "₩"},
    {{"लीरा"}, "₺"},
    {{"यूरो"}, "€"},
    {{"डॉलर"}, "$"},
    {{"रुपये", "रुपए", "रुपिया", "रुपेया"}, "₹"},
    {{"पैसे", "पैसा"}, "p"},
}};
// Indices into CURRENCIES of the rupee and paise rows; they must match the table's order.
constexpr std::size_t RUPEE_ROW = 21;
constexpr std::size_t PAISE_ROW = 22;
// A currency name must begin within this many words of the position.
constexpr std::size_t MAX_AMOUNT_WORDS = 20;
constexpr std::string_view DECIMAL_WORD = "दशमलव";

struct Candidate {
    std::size_t row;
    std::string_view name;
};

// The currency names by their first word, each list in table order.
const std::unordered_map<std::string_view, std::vector<Candidate>>& byFirstWord() {
    // Built once on first use. Each list keeps table order, so among names sharing a first word,
    // the earlier row is tried first.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, std::vector<Candidate>>();
        for (std::size_t row = 0; row < CURRENCIES.size(); ++row) {
            for (const auto name : CURRENCIES[row].names) {
                if (name.empty()) continue;
                (*m)[name.substr(0, name.find(' '))].push_back({row, name});
            }
        }
        return m;
    }();
    return *map;
}

bool isAmountWord(std::string_view word) noexcept { return isNumberLike(word); }

bool isPaiseName(std::string_view word) noexcept { return word == "पैसे" || word == "पैसा"; }

// The amount spoken in `words`, in Devanagari digits; none when it does not read.
std::optional<std::string> readAmount(std::span<const std::string_view> words) {
    std::size_t point = words.size();
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] == DECIMAL_WORD) {
            point = k;
            break;
        }
    }
    // Without "दशमलव", every word must be an amount word, and the whole run reads as one cardinal.
    if (point == words.size()) {
        for (const auto w : words)
            if (!isAmountWord(w)) return std::nullopt;
        const auto v = cardinal::words_to_number(words);
        if (!v) return std::nullopt;
        return cardinal::to_devanagari(*v);
    }
    if (point == 0) return std::nullopt;
    for (std::size_t k = 0; k < point; ++k)
        if (!isAmountWord(words[k])) return std::nullopt;
    const auto whole = cardinal::words_to_number(words.first(point));
    if (!whole) return std::nullopt;
    std::string out = cardinal::to_devanagari(*whole);
    out.push_back('.');
    // Each word after the point must be a single digit; a value above 9 rejects the whole amount.
    for (std::size_t k = point + 1; k < words.size(); ++k) {
        const auto d = cardinal::word_to_value(words[k]);
        if (!d || *d > 9) return std::nullopt;
        out += cardinal::to_devanagari_digit(static_cast<std::uint8_t>(*d));
    }
    return out;
}

}  // namespace

std::optional<std::pair<std::string, std::size_t>> try_parse_paise(const std::vector<std::string_view>& words,
                                                                   std::size_t start) {
    if (start >= words.size()) return std::nullopt;
    // The count stops at the money rewriter's bound, so the reader never sees a longer run.
    const std::size_t counted = runEnd(words, start, MAX_AMOUNT_WORDS, [](std::string_view w) {
                                    return isAmountWord(w) || w == DECIMAL_WORD;
                                }) - start;
    // The run must be followed at once by "पैसे" or "पैसा"; otherwise there is no paise amount
    // here.
    if (counted == 0 || start + counted >= words.size() || !isPaiseName(words[start + counted]))
        return std::nullopt;
    const auto v = cardinal::words_to_number(std::span(words).subspan(start, counted));
    if (!v) return std::nullopt;
    std::string paise = cardinal::to_devanagari(*v);
    // Values below ten get a leading zero so they fill two places after the rupee point: "पाँच
    // पैसे" gives "०५".
    if (*v >= 0 && *v < 10) paise.insert(0, cardinal::to_devanagari_digit(0));
    return std::pair{std::move(paise), counted + 1};
}

std::string process(std::string_view text) {
    const auto& names = byFirstWord();
    return rewriteWords(text, [&names](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        // Only amount words (and the decimal word) may stand before the currency name.
        const std::size_t amountEnd = runEnd(words, i, MAX_AMOUNT_WORDS - 1, [](std::string_view w) {
            return isAmountWord(w) || w == DECIMAL_WORD;
        });
        for (std::size_t e = i + 1; e <= amountEnd && e < words.size(); ++e) {
            const auto found = names.find(words[e]);
            if (found == names.end()) continue;
            for (const auto& candidate : found->second) {
                if (!matchesForm(words, e, candidate.name)) continue;
                const auto amount = readAmount(std::span(words).subspan(i, e - i));
                // If the amount does not read, the next name listed under the same word is tried.
                if (!amount) continue;
                const std::size_t end = e + formWords(candidate.name);
                if (candidate.row == PAISE_ROW) {
                    out.add("p" + *amount);
                    return end;
                }
                if (candidate.row == RUPEE_ROW) {
                    // A paise amount may follow the rupee name directly or after "और": "पाँच रुपये
                    // और पचास पैसे" gives "₹५.५०".
                    auto paise = try_parse_paise(words, end);
                    std::size_t next = end;
                    if (paise) {
                        next = end + paise->second;
                    } else if (end < words.size() && words[end] == "और") {
                        paise = try_parse_paise(words, end + 1);
                        if (paise) next = end + 1 + paise->second;
                    }
                    out.add(paise ? "₹" + *amount + "." + paise->first : "₹" + *amount);
                    return next;
                }
                // Any other currency writes its symbol first and then the amount, so "दस डॉलर"
                // gives "$१०".
                out.add(std::string(CURRENCIES[candidate.row].symbol) + *amount);
                return end;
            }
        }
        return i;
    });
}

}  // namespace wordshaper::itn::hi::money
