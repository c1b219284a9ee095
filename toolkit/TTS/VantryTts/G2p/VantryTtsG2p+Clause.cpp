// One clause to pronunciations: phrase matching, homograph keys and pauses, then context forms.
#include <array>

#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsText.hpp"

namespace tessaphone {

namespace vantrytts_detail {
bool isVowel(std::string_view character);
}  // namespace vantrytts_detail

namespace {

using Item = VantryTtsG2p::Item;
using Row = VantryTtsG2p::Row;
using PhraseEntry = VantryTtsG2p::PhraseEntry;

// The r phone: a following unit that begins with it selects a row's rvar form, and unstressed()
// appends it to link into a following vowel.
constexpr std::string_view kR = "ɹ";

// A phrase spans two or more word items matched in phrases_; word and hyph are single items of
// those kinds; literal is any other item, whose text is emitted as it stands.
enum class UnitKind { phrase, word, hyph, literal };

// Covers items [start, start + length) of the clause. Length is 1 except for phrases, and phrase
// points at the matched phrases_ entry, so that map must not change while units are in use.
struct Unit {
    UnitKind kind;
    std::size_t start;
    std::size_t length;
    const PhraseEntry* phrase = nullptr;
};

// Byte-wise suffix test; an empty suffix always matches.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// False when there is no following phone, as at the end of a clause or after an empty
// pronunciation.
bool nextIsVowel(const std::optional<std::string>& next) {
    return next && vantrytts_detail::isVowel(*next);
}

bool nextIsR(const std::optional<std::string>& next) { return next && *next == kR; }

// Whether a phrase entry has a form for this position. Any mid-clause form (mid, midcap, vowel or
// rvar) qualifies anywhere, a final form only at the clause end, and a start form only at clause
// start. An atEndOnly entry away from the end falls back to the mid test, so its start forms
// cannot qualify there. For example, an entry with only a final form matches only when the phrase
// ends the clause.
bool usable(const PhraseEntry& entry, bool atEnd, bool clauseStart) {
    const bool hasMid = entry.mid || entry.midcap || entry.vowel || entry.rvar;
    if (entry.atEndOnly && !atEnd) return hasMid;
    return hasMid || (atEnd && entry.final) || (clauseStart && (entry.start || entry.startcap));
}

// The unstressed form of a row, linked to a vowel-initial next word by an "ɹ" or a flap.
std::string unstressed(const Row& row, const std::optional<std::string>& next) {
    // Requires row.unstr to be set; both callers check it before calling.
    const std::string& unstr = *row.unstr;
    // Links only when the row's vowel form is derived from mid and unstr ends like mid. If vowel
    // is mid plus ɹ, unstr gets ɹ appended. If vowel is mid with its last character swapped for ɾ,
    // unstr gets the same swap: mid ending "t" with vowel ending "ɾ" turns an unstr ending "t"
    // into one ending "ɾ". The empty check keeps lastCharacter off a zero-length mid.
    if (row.vowel && nextIsVowel(next) && !row.mid.empty()) {
        const auto last = VantryTtsText::lastCharacter(row.mid);
        if (*row.vowel == row.mid + std::string(kR) && endsWith(unstr, last)) return unstr + std::string(kR);
        if (*row.vowel == std::string(VantryTtsText::dropLastCharacter(row.mid)) + "ɾ" && endsWith(unstr, last)) {
            return std::string(VantryTtsText::dropLastCharacter(unstr)) + "ɾ";
        }
    }
    return unstr;
}

// The context choice a hyphenated word's row (or its last part's row) makes after the end test.
std::string hyphRowForm(const Row& row, const std::optional<std::string>& next, bool nextIsBreak, bool stressedAfter,
                        bool clauseStart, bool withStart) {
    // Same order as wordPronunciation after its end test. The unstressed form wins when no
    // stressed unit follows and no break comes next; then the pause form before a break (mid if
    // none), rvar before ɹ, vowel before a vowel, the start form only when withStart is set, else
    // mid.
    if (row.unstr && !stressedAfter && !nextIsBreak) return unstressed(row, next);
    if (nextIsBreak) return row.pause.value_or(row.mid);
    if (nextIsR(next) && row.rvar) return *row.rvar;
    if (nextIsVowel(next) && row.vowel) return *row.vowel;
    if (withStart && clauseStart && row.start) return *row.start;
    return row.mid;
}

}  // namespace

// Picks the homograph reading from countdowns set by earlier flag words in phonemizeClause, in
// fixed priority: verb, then verbS (only for a token ending in "s" after lowercasing), then past,
// then noun. With all at zero there is no key, and the plain lexicon row is used.
std::optional<std::string> VantryTtsG2p::Counters::homographKey(std::string_view token) const {
    if (verb > 0) return std::string("verb");
    if (verbS > 0 && endsWith(VantryTtsText::lower(token), "s")) return std::string("verb");
    if (past > 0) return std::string("past");
    if (noun > 0) return std::string("noun");
    return std::nullopt;
}

// Reduces a word to the form looked up in the flag sets: apostrophes normalised, lowercased,
// contractions turned into their base verb. The three irregular negatives are tested before the
// generic n't strip, which would leave "wo", "ca" and "sha". For example, "didn't" gives "did" and
// "we'll" gives "will"; any "'s" is read as "is".
std::optional<std::string> VantryTtsG2p::flagWord(std::string_view word) {
    const std::string w = VantryTtsText::lower(VantryTtsText::apostrophes(word));
    // Only the capital pronoun "I" acts as a flag word; a lowercase "i" gives no flag.
    if (w == "i" && word != "I") return std::nullopt;
    if (w == "won't") return std::string("will");
    if (w == "can't") return std::string("can");
    if (w == "shan't") return std::string("shall");
    if (endsWith(w, "n't")) return w.substr(0, w.size() - 3);
    if (endsWith(w, "'ll")) return std::string("will");
    if (endsWith(w, "'ve")) return std::string("have");
    if (endsWith(w, "'s")) return std::string("is");
    return w;
}

// True for two or more characters that are all letters and all upper case, such as "USA", unless
// the lowercased word is in allcapsWords_, whose entries are read as words. A single capital such
// as "A" is never spelled here.
bool VantryTtsG2p::spelledAsCapitals(std::string_view word) const {
    const auto cs = VantryTtsText::characters(word);
    if (cs.size() < 2 || VantryTtsText::upper(word) != word) return false;
    for (const auto character : cs) {
        if (!VantryTtsText::isLetter(character)) return false;
    }
    return allcapsWords_.count(VantryTtsText::lower(word)) == 0;
}

// Chooses one word's form in this priority: spelled letters, the homograph form for the key, the
// out-of-lexicon guess, the final form at the clause end, then context forms for the next unit.
std::string VantryTtsG2p::wordPronunciation(const std::string& word, const std::optional<std::string>& key,
                                            bool atEnd, bool clauseStart,
                                            const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                                            bool& stressedSinceUnstr) const {
    if (spelledAsCapitals(word)) return spellLetters(word);
    if (key) {
        const auto forms = homographs_.find(VantryTtsText::lower(word));
        if (forms != homographs_.end()) {
            const auto form = forms->second.find(*key);
            if (form != forms->second.end()) return form->second;
        }
    }
    const Row* row = lookup(word);
    if (row == nullptr) return oovPron(word);
    if (atEnd) return row->final.value_or(row->mid);
    // stressedSinceUnstr is set by phonemizeClause's backwards pass once any later unit has a
    // primary stress mark. So the unstressed form is used only when no stressed unit follows in
    // the clause and no break comes next.
    if (row->unstr && !stressedSinceUnstr && !nextIsBreak) {
        stressedSinceUnstr = false;
        return unstressed(*row, nextFirstPhone);
    }
    if (nextIsBreak) return row->pause.value_or(row->mid);
    if (nextIsR(nextFirstPhone) && row->rvar) return *row->rvar;
    if (nextIsVowel(nextFirstPhone) && row->vowel) return *row->vowel;
    if (clauseStart && row->start) return *row->start;
    return row->mid;
}

// Whole-phrase forms come first. At clause start: the capitalised start form if the first token
// begins upper case, else the plain start form. At the end: the final form. Before ɹ or a vowel:
// the linking forms, but not before a break. Elsewhere: midcap or mid.
std::string VantryTtsG2p::selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd,
                                       bool clauseStart, std::optional<std::string> nextFirstPhone,
                                       bool nextIsBreak) const {
    bool firstUpper = false;
    if (!tokens.empty() && !tokens[0].empty()) {
        firstUpper = VantryTtsText::isUpper(tokens[0].substr(0, VantryTtsText::characterLength(tokens[0], 0)));
    }
    if (clauseStart) {
        if (firstUpper && entry.startcap) return *entry.startcap;
        if (entry.start) return *entry.start;
    }
    if (atEnd && entry.final) return *entry.final;
    if (nextFirstPhone && !atEnd && !nextIsBreak) {
        if (nextIsR(nextFirstPhone) && entry.rvar) return *entry.rvar;
        if (nextIsVowel(nextFirstPhone) && entry.vowel) return *entry.vowel;
    }
    if (!atEnd) {
        if (firstUpper && entry.midcap) return *entry.midcap;
        if (entry.mid) return *entry.mid;
    }
    // Used when no stored form fits, as for a phrase at the end with no final form. Each token
    // gives its lexicon mid form or out-of-lexicon guess, the last token takes its final form at
    // the clause end, and the results are joined by spaces.
    std::string result;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Row* row = lookup(tokens[i]);
        std::string pron;
        if (row == nullptr) {
            pron = oovPron(tokens[i]);
        } else if (atEnd && i + 1 == tokens.size()) {
            pron = row->final.value_or(row->mid);
        } else {
            pron = row->mid;
        }
        if (i > 0) result += " ";
        result += pron;
    }
    return result;
}

// Tries, in order, a homograph form of the whole hyphenated word, its own lexicon row, and then a
// pronunciation built from its parts.
std::string VantryTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                     bool atEnd, bool clauseStart, std::optional<std::string> nextFirstPhone,
                                     bool nextIsBreak, bool stressedAfter) const {
    // Rejoining the parts with "-" gives the lexicon key: {"well", "known"} gives "well-known".
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "-" : "") + parts[i];
    if (flag) {
        const auto forms = homographs_.find(VantryTtsText::lower(joined));
        if (forms != homographs_.end()) {
            const auto form = forms->second.find(*flag);
            if (form != forms->second.end()) return form->second;
        }
    }
    if (const Row* row = lookup(joined)) {
        if (atEnd) return row->final.value_or(row->mid);
        return hyphRowForm(*row, nextFirstPhone, nextIsBreak, stressedAfter, clauseStart, true);
    }
    // Every part but the last contributes its mid form or out-of-lexicon guess, concatenated with
    // no space. Only the last part reacts to the clause end and the next unit, and it never takes
    // a start form, since it does not begin the clause.
    std::string result;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const Row* row = lookup(parts[i]);
        result += row != nullptr ? row->mid : oovPron(parts[i]);
    }
    // An empty part list gives an empty pronunciation.
    if (parts.empty()) return result;
    const std::string& last = parts.back();
    if (spelledAsCapitals(last)) return result + spellLetters(last);
    const Row* row = lookup(last);
    if (row == nullptr) return result + oovPron(last);
    if (atEnd) return result + row->final.value_or(row->mid);
    return result + hyphRowForm(*row, nextFirstPhone, nextIsBreak, stressedAfter, clauseStart, false);
}

// Turns one clause's items into one pronunciation per unit in three passes: group items into
// units, walk forwards to set homograph keys and pauses, then walk backwards so each unit can read
// the context of the unit after it. breakBefore[i] marks a break before item i; indexes past its
// end count as no break.
std::vector<std::string> VantryTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                       const std::vector<bool>& breakBefore) const {
    const std::size_t n = items.size();
    const auto breakAt = [&](std::size_t index) { return index < breakBefore.size() && breakBefore[index]; };

    // 1. Units: the longest usable phrase at each word, else the item itself.
    std::vector<Unit> units;
    for (std::size_t s = 0; s < n;) {
        const Item& item = items[s];
        if (item.kind != Item::Kind::word) {
            units.push_back({item.kind == Item::Kind::hyph ? UnitKind::hyph : UnitKind::literal, s, 1});
            ++s;
            continue;
        }
        // Greedy longest match, with lengths from min(remaining items, maxPhraseLength_) down to
        // 2. With a limit of 3 at "of course not", that three-word key is tried before "of
        // course". A non-word item, or a break before any item but the first, rules that length
        // out.
        const std::size_t longest = std::min<std::size_t>(n - s, static_cast<std::size_t>(maxPhraseLength_));
        bool matched = false;
        for (std::size_t length = longest; length >= 2 && !matched; --length) {
            bool eligible = true;
            std::string key;
            for (std::size_t k = s; k < s + length && eligible; ++k) {
                if (items[k].kind != Item::Kind::word || (k > s && breakAt(k))) eligible = false;
                if (k > s) key += ' ';
                key += VantryTtsText::lower(items[k].text);
            }
            if (!eligible) continue;
            const auto found = phrases_.find(key);
            if (found == phrases_.end()) continue;
            // Matches only when the entry has a form for this position. The span counts as at the
            // end when it reaches item n, and as clause start only for the first item of a
            // clause-initial call.
            if (!usable(found->second, s + length == n, clauseInitial && s == 0)) continue;
            units.push_back({UnitKind::phrase, s, length, &found->second});
            s += length;
            matched = true;
        }
        if (!matched) {
            units.push_back({UnitKind::word, s, 1});
            ++s;
        }
    }

    // 2. Homograph keys and pauses, forwards.
    std::vector<std::optional<std::string>> homographKeys(units.size());
    std::vector<bool> pauseBefore(units.size(), false);
    Counters counters;
    int64_t itemsSinceBreak = 0;
    for (std::size_t j = 0; j < units.size(); ++j) {
        const Unit& unit = units[j];
        // run counts items since the last break or inserted pause; a break before this unit
        // restarts it at zero.
        int64_t run = breakAt(unit.start) ? 0 : itemsSinceBreak;
        if (unit.kind == UnitKind::word) {
            const std::string& word = items[unit.start].text;
            homographKeys[j] = counters.homographKey(word);
            // A pause goes before a pause word once at least two items have passed since the last
            // break, unless the word is the clause's last item. If "and" were a pause word, "bread
            // butter and jam" would reach "and" with run 2, so a pause precedes it and the count
            // restarts.
            if (pauseWords_.count(VantryTtsText::lower(word)) != 0 && run >= 2 && unit.start + 1 != n) {
                pauseBefore[j] = true;
                run = 0;
            }
        }
        itemsSinceBreak = run;
        // Every word item, including those inside phrases, updates the countdowns; hyphenated and
        // literal items leave them untouched. Word units read their key before their own item
        // updates the counters.
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (items[k].kind == Item::Kind::word) {
                const auto fw = flagWord(items[k].text);
                if (fw) {
                    // A flag word sets its countdown and clears competing ones: past=3 clears verb
                    // and noun, and verb=2 clears verbS and noun. The verbsf and nounf cases
                    // replace the counters with a fresh set in which one countdown is 2.
                    if (pastf_.count(*fw) != 0) {
                        counters.verb = 0;
                        counters.noun = 0;
                        counters.past = 3;
                    } else if (verbf_.count(*fw) != 0) {
                        counters.verb = 2;
                        counters.verbS = 0;
                        counters.noun = 0;
                    } else if (verbsf_.count(*fw) != 0) {
                        counters = Counters{0, 2, 0, 0};
                    } else if (nounf_.count(*fw) != 0) {
                        counters = Counters{0, 0, 2, 0};
                    }
                }
                // Each word not in verbextend_ then decrements every positive countdown, including
                // the flag word that just set it. So verb=2 drops to 1 and keys only the next
                // word, and past=3 keys the next two. Words in verbextend_ carry a key further
                // without using it up.
                if (!(fw && verbextend_.count(*fw) != 0)) {
                    for (int64_t* countdown : {&counters.verb, &counters.verbS, &counters.noun, &counters.past}) {
                        if (*countdown > 0) --*countdown;
                    }
                }
            }
            // Items of a unit that got a pause are not counted, so counting resumes with the next
            // unit.
            if (!pauseBefore[j]) ++itemsSinceBreak;
        }
    }

    // 3. Pronunciations, backwards, each reading the context of the unit after it.
    std::vector<std::string> results(units.size());
    // Context of the unit after the current one: its first non-stress phone, whether a pause or
    // break precedes it, and whether any later unit carries primary stress. At the clause end
    // these are empty and false.
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
    bool stressedSinceUnstr = false;
    for (std::size_t j = units.size(); j-- > 0;) {
        const Unit& unit = units[j];
        const bool atEnd = unit.start + unit.length == n;
        const bool clauseStart = clauseInitial && unit.start == 0;
        std::string pron;
        switch (unit.kind) {
            case UnitKind::word:
                pron = wordPronunciation(items[unit.start].text, homographKeys[j], atEnd, clauseStart, nextFirstPhone,
                                         nextIsBreak, stressedSinceUnstr);
                break;
            case UnitKind::phrase: {
                std::vector<std::string> tokens;
                for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) tokens.push_back(items[k].text);
                pron = selectPhrase(*unit.phrase, tokens, atEnd, clauseStart, nextFirstPhone, nextIsBreak);
                break;
            }
            case UnitKind::hyph:
                pron = selectHyph(items[unit.start].parts, homographKeys[j], atEnd, clauseStart, nextFirstPhone,
                                  nextIsBreak, stressedAfter);
                stressedSinceUnstr = stressedAfter;
                break;
            case UnitKind::literal:
                pron = items[unit.start].text;
                break;
        }
        // Set after this unit's pronunciation, so the next iteration (the unit before) sees it; an
        // empty pronunciation gives no phone.
        nextFirstPhone = firstPhone(pron);
        nextIsBreak = pauseBefore[j] || breakAt(unit.start);
        // Once set, both stress flags stay true for every earlier unit of the clause.
        if (pron.find("ˈ") != std::string::npos) {
            stressedSinceUnstr = true;
            stressedAfter = true;
        }
        results[j] = std::move(pron);
    }
    return results;
}

}  // namespace tessaphone
