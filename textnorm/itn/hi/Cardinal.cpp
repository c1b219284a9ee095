/*
 * Reads Hindi number words into 64-bit values and rewrites runs of them in a text as Devanagari
 * digits. Every number, scale and modifier word sits in one hashed table shared by the word-class
 * tests. parse_compound_number splits a run at its largest scale word. words_to_number adds or
 * takes away a quarter or half of the run's smallest scale for a leading modifier. process walks
 * the words, tries the longest readable run first at each position, and writes its value followed
 * by the last word's trailing mark.
 */
#include "textnorm/itn/hi/Cardinal.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <string>
#include <vector>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::cardinal {

namespace {

// Every spoken form of 0..99, colloquial variants included.
constexpr std::array<WordValue, 124> NUMBER_WORDS = {{
    {"शून्य", 0},
    {"शुन्य", 0},
    {"एक", 1},
    {"दो", 2},
    {"तीन", 3},
    {"चार", 4},
    {"पाँच", 5},
    {"पांच", 5},
    {"पांचो", 5},
    {"छह", 6},
    {"छः", 6},
    {"छे", 6},
    {"सात", 7},
    {"आठ", 8},
    {"नौ", 9},
    {"दस", 10},
    {"ग्यारह", 11},
    {"बारह", 12},
    {"तेरह", 13},
    {"चौदह", 14},
    {"पंदरह", 15},
    {"पंडरह", 15},
    {"पंद्रह", 15},
    {"पन्द्रह", 15},
    {"सोलह", 16},
    {"सत्रह", 17},
    {"अठारह", 18},
    {"अठाहर", 18},
    {"अठाहरवीं", 18},
    {"उन्नीस", 19},
    {"बीस", 20},
    {"इक्कीस", 21},
    {"बाईस", 22},
    {"तेईस", 23},
    {"चौबीस", 24},
    {"पच्चीस", 25},
    {"छब्बीस", 26},
    {"सत्ताईस", 27},
    {"अट्ठाईस", 28},
    {"उनतीस", 29},
    {"तीस", 30},
    {"इकतीस", 31},
    {"इकत्तीस", 31},
    {"बत्तीस", 32},
    {"तैंतीस", 33},
    {"चौंतीस", 34},
    {"पैंतीस", 35},
    {"पैंतिस", 35},
    {"छतीस", 36},
    {"छत्तीस", 36},
    {"सैंतीस", 37},
    {"अड़तीस", 38},
    {"उनतालीस", 39},
    {"चालीस", 40},
    {"इकतालीस", 41},
    {"बयालीस", 42},
    {"तैंतालीस", 43},
    {"चौवालीस", 44},
    {"पैंतालीस", 45},
    {"पैंतालिस", 45},
    {"छियालीस", 46},
    {"सैंतालीस", 47},
    {"अड़तालीस", 48},
    {"उनचास", 49},
    {"पचास", 50},
    {"इक्यावन", 51},
    {"बावन", 52},
    {"तिरपन", 53},
    {"तिरेपन", 53},
    {"चौवन", 54},
    {"चौंवन", 54},
    {"पचपन", 55},
    {"छप्पन", 56},
    {"सत्तावन", 57},
    {"अट्ठावन", 58},
    {"उनसठ", 59},
    {"साठ", 60},
    {"इकसठ", 61},
    {"बासठ", 62},
    {"तिरसठ", 63},
    {"चौंसठ", 64},
    {"पैंसठ", 65},
    {"छियासठ", 66},
    {"सरसठ", 67},
    {"सड़सठ", 67},
    {"अड़सठ", 68},
    {"उनहत्तर", 69},
    {"सत्तर", 70},
    {"इकहत्तर", 71},
    {"बहत्तर", 72},
    {"तिहत्तर", 73},
    {"चौहत्तर", 74},
    {"पिछत्तर", 75},
    {"पचहत्तर", 75},
    {"छिहत्तर", 76},
    {"सतत्तर", 77},
    {"अठत्तर", 78},
    {"अठहत्तर", 78},
    {"उनासी", 79},
    {"उन्नासी", 79},
    {"अस्सी", 80},
    {"इक्यासी", 81},
    {"बयासी", 82},
    {"तिरासी", 83},
    {"चौरासी", 84},
    {"पचासी", 85},
    {"पच्चासी", 85},
    {"छियासी", 86},
    {"सत्तासी", 87},
    {"अठासी", 88},
    {"नवासी", 89},
    {"नब्बे", 90},
    {"इक्यानबे", 91},
    {"इक्यानवे", 91},
    {"बानवे", 92},
    {"तिरानवे", 93},
    {"चौरानवे", 94},
    {"पिचानवे", 95},
    {"पंचानवे", 95},
    {"छियानवे", 96},
    {"सत्तानवे", 97},
    {"अट्ठानवे", 98},
    {"निन्यानवे", 99},
    {"निन्यानवें", 99},
}};

// Largest first: the order in which a compound number is split.
constexpr std::array<WordValue, 6> SCALES = {{
    {"अरब", 1000000000},
    {"करोड़", 10000000},
    {"लाख", 100000},
    {"हज़ार", 1000},
    {"हजार", 1000},
    {"सौ", 100},
}};

// Modifiers carry no value of their own; words_to_number applies each by comparing the word
// itself.
constexpr std::array<std::string_view, 7> MODIFIERS = {"सवा", "ढाई", "डेढ़", "साढ़े",
                                                       "पौने", "पौना", "पौन"};

enum class Kind : std::uint8_t { number, scale, modifier };

struct Entry {
    std::string_view word;
    std::int64_t value;
    Kind kind;
};

// Every number, scale and modifier word in one open-addressing table keyed by a cheap hash of the
// length and three bytes (every word is Devanagari, three bytes a letter, at least two letters),
// so a lookup hashes nothing long and compares at most a few candidates.
class WordTable {
public:
    // Every slot starts at -1, meaning empty; entries are numbered in insertion order: numbers,
    // then scales, then modifiers.
    WordTable() {
        slots_.fill(-1);
        for (const auto& e : NUMBER_WORDS) insert({e.word, e.value, Kind::number});
        for (const auto& e : SCALES) insert({e.word, e.value, Kind::scale});
        for (const auto m : MODIFIERS) insert({m, 0, Kind::modifier});
    }

    const Entry* find(std::string_view word) const noexcept {
        if (word.size() < MIN_BYTES || word.size() > maxBytes_) return nullptr;
        // Linear probing: the walk stops at the first empty slot, and one always exists because
        // 137 entries fill at most 137 of 512 slots.
        for (std::size_t slot = hash(word);; slot = (slot + 1) % SLOTS) {
            const int index = slots_[slot];
            if (index < 0) return nullptr;
            if (entries_[static_cast<std::size_t>(index)].word == word) return &entries_[static_cast<std::size_t>(index)];
        }
    }

private:
    static constexpr std::size_t SLOTS = 512;
    // Six bytes, two Devanagari letters, is the shortest word, and this bound keeps the hash's
    // reads at indexes 2 and size - 4 inside the word.
    static constexpr std::size_t MIN_BYTES = 6;

    static std::size_t hash(std::string_view w) noexcept {
        std::size_t h = w.size();
        h = h * 257 + static_cast<unsigned char>(w[2]);
        h = h * 257 + static_cast<unsigned char>(w[w.size() - 1]);
        h = h * 257 + static_cast<unsigned char>(w[w.size() - 4]);
        // The shift folds higher bits of h into the low bits that the modulo keeps.
        return (h ^ (h >> 9)) % SLOTS;
    }

    void insert(const Entry& entry) {
        std::size_t slot = hash(entry.word);
        while (slots_[slot] >= 0) slot = (slot + 1) % SLOTS;
        // A slot holds an entry's index, which fits in 16 bits because the table has 137 entries.
        slots_[slot] = static_cast<std::int16_t>(count_);
        entries_[count_++] = entry;
        // maxBytes_ lets find turn away a longer word before hashing it.
        maxBytes_ = std::max(maxBytes_, entry.word.size());
    }

    std::array<std::int16_t, SLOTS> slots_{};
    std::array<Entry, NUMBER_WORDS.size() + SCALES.size() + MODIFIERS.size()> entries_{};
    std::size_t count_ = 0;
    std::size_t maxBytes_ = 0;
};

const Entry* lookup(std::string_view word) noexcept {
    // The table is built once, on first use; C++ runs a function-local static's initialization
    // once, even across threads.
    static const WordTable table;
    return table.find(word);
}

// A lone scale word also counts, so "सौ" alone reads as 100.
std::optional<std::int64_t> singleValue(std::string_view word) noexcept {
    if (auto v = word_to_value(word)) return v;
    return scale_value(word);
}

// The first split point of the run: the leftmost word of the largest scale present.
bool findSplit(std::span<const std::string_view> words, std::size_t& at, std::int64_t& scale) noexcept {
    scale = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto s = scale_value(words[i]);
        // Strictly greater keeps the leftmost word when the largest scale appears twice.
        if (s && *s > scale) {
            scale = *s;
            at = i;
        }
    }
    return scale != 0;
}

}  // namespace

std::optional<std::int64_t> word_to_value(std::string_view word) noexcept {
    const Entry* e = lookup(word);
    if (e == nullptr || e->kind != Kind::number) return std::nullopt;
    return e->value;
}

std::optional<std::int64_t> scale_value(std::string_view word) noexcept {
    const Entry* e = lookup(word);
    if (e == nullptr || e->kind != Kind::scale) return std::nullopt;
    return e->value;
}

bool is_modifier(std::string_view word) noexcept {
    const Entry* e = lookup(word);
    return e != nullptr && e->kind == Kind::modifier;
}

bool is_hi_number_word(std::string_view word) noexcept {
    const Entry* e = lookup(word);
    return e != nullptr && e->kind != Kind::modifier;
}

bool is_number_like(std::string_view word) noexcept { return lookup(word) != nullptr; }

std::optional<std::int64_t> parse_compound_number(std::span<const std::string_view> words) noexcept {
    // value = left x S + value(right), with the right-hand rest walked in a loop; the left part
    // holds only smaller scales, so the recursion is at most five deep.
    std::int64_t total = 0;
    std::span<const std::string_view> rest = words;
    while (true) {
        // An empty run is possible only on entry, because the loop returns before it can leave
        // rest empty.
        if (rest.empty()) return std::nullopt;
        if (rest.size() == 1) {
            const auto v = singleValue(rest[0]);
            if (!v || __builtin_add_overflow(total, *v, &total)) return std::nullopt;
            return total;
        }
        std::size_t k = 0;
        std::int64_t scale = 0;
        // Two or more words with no scale word are refused, so "दो तीन" gives none. Trace of "दो
        // लाख पचास हज़ार तीन": it splits at लाख (left 2, total 200000), then at हज़ार (left 50,
        // total 250000), then adds 3 to give 250003.
        if (!findSplit(rest, k, scale)) return std::nullopt;
        std::int64_t part = scale;
        // k == 0 means the run starts with a scale word, which counts once: "सौ पाँच" gives 100 +
        // 5.
        if (k > 0) {
            const auto left = parse_compound_number(rest.first(k));
            if (!left || __builtin_mul_overflow(*left, scale, &part)) return std::nullopt;
        }
        if (__builtin_add_overflow(total, part, &total)) return std::nullopt;
        // A scale word at the end closes the run with nothing left to add.
        if (k + 1 == rest.size()) return total;
        rest = rest.subspan(k + 1);
    }
}

std::int64_t find_lowest_scale(std::span<const std::string_view> words) noexcept {
    std::int64_t lowest = 0;
    for (const auto w : words) {
        const auto s = scale_value(w);
        if (s && (lowest == 0 || *s < lowest)) lowest = *s;
    }
    // With no scale word the unit is 1, so the quarter and half steps in words_to_number divide to
    // 0 and "साढ़े तीन" reads as 3.
    return lowest == 0 ? 1 : lowest;
}

std::optional<std::int64_t> words_to_number(std::span<const std::string_view> words) noexcept {
    if (words.empty()) return std::nullopt;
    const std::string_view first = words[0];
    if (!is_modifier(first)) return parse_compound_number(words);
    // A modifier alone has nothing to scale and is refused.
    if (words.size() == 1) return std::nullopt;
    const auto rest = words.subspan(1);
    const auto n = parse_compound_number(rest);
    if (!n) return std::nullopt;
    // The step is a fraction of the smallest scale: "साढ़े तीन सौ" is 300 plus half of 100, which
    // is 350.
    const std::int64_t lowest = find_lowest_scale(rest);
    std::int64_t result = 0;
    bool overflow = false;
    if (first == "सवा") {
        // "सवा दो सौ" gives 200 + 25 = 225.
        overflow = __builtin_add_overflow(*n, lowest / 4, &result);
    } else if (first == "साढ़े" || first == "डेढ़") {
        // "डेढ़ सौ" reads its rest as 100 and adds 50, giving 150.
        overflow = __builtin_add_overflow(*n, lowest / 2, &result);
    } else if (first == "ढाई") {
        std::int64_t step = 0;
        // "ढाई सौ" adds a whole unit and a half unit: 100 + 100 + 50 = 250.
        overflow = __builtin_add_overflow(*n, lowest, &step) ||
                   __builtin_add_overflow(step, lowest / 2, &result);
    } else {  // पौने, पौना, पौन
        // "पौने चार सौ" takes a quarter away: 400 - 25 = 375.
        overflow = __builtin_sub_overflow(*n, lowest / 4, &result);
    }
    if (overflow) return std::nullopt;
    return result;
}

// Only d % 10 is written, so every d maps to some digit.
std::string to_devanagari_digit(std::uint8_t d) {
    // U+0966 + d: E0 A5 A6..AF.
    return std::string{'\xE0', '\xA5', static_cast<char>(0xA6 + (d % 10))};
}

std::string to_devanagari(std::int64_t n) {
    // The magnitude is taken unsigned, so the most negative value is written whole.
    std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n)
                                    : static_cast<std::uint64_t>(n);
    // Twenty places hold any 64-bit magnitude; the largest has 20 digits.
    char digits[20];
    std::size_t count = 0;
    // A do-while loop so that 0 still writes one digit; digits come out lowest first and are
    // written back in reverse.
    do {
        digits[count++] = static_cast<char>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::string out;
    // Three UTF-8 bytes per digit, plus one byte for the sign.
    out.reserve(count * 3 + 1);
    if (n < 0) out.push_back('-');
    while (count > 0) {
        out.append({'\xE0', '\xA5', static_cast<char>(0xA6 + digits[--count])});
    }
    return out;
}

std::string to_devanagari_str(std::string_view text) {
    std::string out;
    // Only a size hint: each digit grows from one byte to three, and other bytes are copied as
    // they are.
    out.reserve(text.size() * 2);
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            out.append({'\xE0', '\xA5', static_cast<char>(0xA6 + (c - '0'))});
        else
            out.push_back(c);
    }
    return out;
}

std::pair<std::string_view, std::string_view> strip_trailing_punct(std::string_view word) noexcept {
    // An empty word gives two empty views.
    if (word.empty()) return {};
    const char last = word.back();
    // Only the last byte is checked, so a word ending ",." loses just the ".".
    if (last == ',' || last == '.' || last == ';' || last == ':' || last == '!' || last == '?')
        return {word.substr(0, word.size() - 1), word.substr(word.size() - 1)};
    return {word, {}};
}

std::string process(std::string_view text) {
    const Words words = hindiWords(text);
    // A text without words comes back unchanged.
    if (words.empty()) return std::string(text);
    std::vector<std::string_view> cores(words.size());
    std::vector<std::string_view> puncts(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        std::tie(cores[i], puncts[i]) = strip_trailing_punct(words[i]);
    Pieces out(text.size());
    std::size_t i = 0;
    while (i < words.size()) {
        // A span reads only when every core is a number or scale word (a modifier may lead), so
        // the longest candidate ends at the first other word, and at 15 words.
        std::size_t limit = i;
        const std::size_t cap = std::min(words.size(), i + MAX_NUMBER_WORDS);
        // At most one modifier may open the run, and only in its first place.
        if (limit < cap && is_modifier(cores[limit])) ++limit;
        while (limit < cap && is_hi_number_word(cores[limit])) ++limit;
        bool done = false;
        // Longest first: the run shrinks from the right until words_to_number reads it. "दो तीन
        // सौ" fails whole and as "दो तीन", so "दो" alone reads as 2, and the walk then reads "तीन
        // सौ" as 300.
        for (std::size_t h = limit; h > i; --h) {
            const auto value = words_to_number(std::span(cores).subspan(i, h - i));
            if (!value) continue;
            std::string piece = to_devanagari(*value);
            // Only the mark of the run's last word is written after the digits.
            piece.append(puncts[h - 1]);
            out.add(piece);
            i = h;
            done = true;
            break;
        }
        // No run reads here, so the word is copied with its punctuation and the walk moves on one
        // word.
        if (!done) out.add(words[i++]);
    }
    return out.take();
}

}  // namespace wordshaper::itn::hi::cardinal
