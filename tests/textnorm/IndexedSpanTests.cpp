// The taggers refuse most spans of a sentence being searched by tests answered once per word (a
// span's first and last word, or every word against the tagger's vocabulary) and by its length.
// Each tagger must still answer every span of such a sentence exactly as it answers a copy of the
// same text, which it reads whole: sentences made of the case files' inputs, every span the search
// would hand it, each tagger of the spaced languages' chains in both directions.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/textnorm/CaseFile.hpp"
#include "textnorm/CustomRules.hpp"
#include "textnorm/Pretokenizer.hpp"
#include "textnorm/SentenceIndex.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/itn/Chains.hpp"
#include "textnorm/tn/Chains.hpp"

namespace {

using Tagger = std::optional<std::string> (*)(std::string_view);

struct Chain {
    std::string_view language;  // the case files' prefix
    bool written;               // written-to-spoken (tn cases) or spoken-to-written (itn cases)
    std::vector<Tagger> taggers;
};

namespace itn = wordshaper::itn;
namespace tn = wordshaper::tn;

const std::vector<Chain>& chains() {
    static const std::vector<Chain> all = {
        {"en", false,
         {itn::en::whitelist::parse, itn::en::punctuation::parse, itn::en::word::parse, itn::en::time::parse,
          itn::en::date::parse, itn::en::money::parse, itn::en::measure::parse, itn::en::decimal::parse,
          itn::en::telephone::parse, itn::en::electronic::parse, itn::en::fraction::parse, itn::en::ordinal::parse,
          itn::en::cardinal::parse, itn::en::cardinal::parse_aviation}},
        {"de", false,
         {itn::de::whitelist::parse, itn::de::punctuation::parse, itn::de::time::parse, itn::de::date::parse,
          itn::de::money::parse, itn::de::measure::parse, itn::de::electronic::parse, itn::de::ordinal::parse,
          itn::de::fraction::parse, itn::de::decimal::parse, itn::de::cardinal::parse, itn::de::telephone::parse}},
        {"es", false,
         {itn::es::whitelist::parse, itn::es::punctuation::parse, itn::es::time::parse, itn::es::date::parse,
          itn::es::money::parse, itn::es::measure::parse, itn::es::electronic::parse, itn::es::ordinal::parse,
          itn::es::fraction::parse, itn::es::decimal::parse, itn::es::cardinal::parse, itn::es::telephone::parse}},
        {"fr", false,
         {itn::fr::whitelist::parse, itn::fr::punctuation::parse, itn::fr::word::parse, itn::fr::time::parse,
          itn::fr::date::parse, itn::fr::money::parse, itn::fr::measure::parse, itn::fr::electronic::parse,
          itn::fr::fraction::parse, itn::fr::ordinal::parse, itn::fr::decimal::parse, itn::fr::cardinal::parse,
          itn::fr::telephone::parse}},
        {"en", true,
         {tn::en::whitelist::parse, tn::en::math::parse, tn::en::roman::parse, tn::en::money::parse,
          tn::en::measure::parse, tn::en::address::parse, tn::en::date::parse, tn::en::time::parse,
          tn::en::fraction::parse, tn::en::electronic::parse, tn::en::range::parse, tn::en::telephone::parse,
          tn::en::ordinal::parse, tn::en::decimal::parse, tn::en::cardinal::parse, tn::en::serial::parse,
          tn::en::word::parse}},
        {"de", true,
         {tn::de::whitelist::parse, tn::de::money::parse, tn::de::measure::parse, tn::de::date::parse,
          tn::de::time::parse, tn::de::electronic::parse, tn::de::telephone::parse, tn::de::ordinal::parse,
          tn::de::decimal::parse, tn::de::cardinal::parse}},
        {"es", true,
         {tn::es::whitelist::parse, tn::es::money::parse, tn::es::measure::parse, tn::es::date::parse,
          tn::es::time::parse, tn::es::electronic::parse, tn::es::telephone::parse, tn::es::ordinal::parse,
          tn::es::decimal::parse, tn::es::cardinal::parse}},
        {"fr", true,
         {tn::fr::whitelist::parse, tn::fr::money::parse, tn::fr::measure::parse, tn::fr::date::parse,
          tn::fr::time::parse, tn::fr::electronic::parse, tn::fr::telephone::parse, tn::fr::ordinal::parse,
          tn::fr::decimal::parse, tn::fr::cardinal::parse}},
    };
    return all;
}

// The inputs and readings of a language's case files of one direction.
std::vector<std::string> casePhrases(const Chain& chain) {
    const std::string folder = chain.written ? TN_CASES_DIR : ITN_CASES_DIR;
    std::vector<std::string> phrases;
    for (const std::string& name : wordshaper::testing::caseFileNames(folder)) {
        if (!name.starts_with(std::string(chain.language) + "_")) continue;
        const auto rows = wordshaper::testing::readCaseFile(folder + "/" + name + ".tsv");
        if (!rows) continue;
        for (const auto& row : *rows)
            for (const std::string& column : row.columns)
                if (column != wordshaper::testing::kNoReading && !wordshaper::trim(column).empty())
                    phrases.push_back(column);
    }
    return phrases;
}

// Sentences of two to four phrases, some of them capitalised or followed by a mark, with a few
// single words between them (so that spans hold words no reading uses).
std::vector<std::string> sentencesOf(const std::vector<std::string>& phrases, std::size_t count) {
    std::mt19937 random(20261215);
    std::vector<std::string> words;
    for (const std::string& phrase : phrases) {
        const std::string_view p = phrase;
        if (p.find(' ') == std::string_view::npos) words.push_back(phrase);
    }
    const auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::string> sentences;
    for (std::size_t i = 0; i < count; ++i) {
        std::string sentence;
        const int parts = std::uniform_int_distribution<int>(2, 4)(random);
        for (int part = 0; part < parts; ++part) {
            if (!sentence.empty()) sentence += ' ';
            std::string phrase = pick(phrases);
            if (random() % 5 == 0 && !phrase.empty() && phrase[0] >= 'a' && phrase[0] <= 'z')
                phrase[0] = static_cast<char>(phrase[0] - 'a' + 'A');
            sentence += phrase;
            if (random() % 4 == 0) sentence += ",.?"[random() % 3];
            if (!words.empty() && random() % 2 == 0) sentence += " " + pick(words) + " the";
        }
        sentences.push_back(std::move(sentence));
    }
    return sentences;
}

TEST(IndexedSpans, TaggersAnswerEverySpanOfASearchedSentenceAsTheyAnswerItsCopy) {
    wordshaper::clear_rules();
    constexpr std::size_t kSentences = 300;
    constexpr std::size_t kLongestSpan = 16;
    for (const Chain& chain : chains()) {
        const auto phrases = casePhrases(chain);
        ASSERT_FALSE(phrases.empty()) << chain.language;
        std::size_t refused = 0, spans = 0;
        for (const std::string& sentence : sentencesOf(phrases, kSentences)) {
            // The text the span search hands out: the tokens joined by their separators.
            const auto tokens = wordshaper::pretokenize(wordshaper::trim(sentence));
            std::string joined;
            std::vector<std::size_t> starts, ends;
            for (const auto& token : tokens) {
                joined.append(token.separator);
                starts.push_back(joined.size());
                joined.append(token.text);
                ends.push_back(joined.size());
            }
            const wordshaper::SentenceIndex index(joined);
            for (std::size_t p = 0; p < tokens.size(); ++p) {
                for (std::size_t end = p + 1; end <= std::min(tokens.size(), p + kLongestSpan); ++end) {
                    const std::string_view span = std::string_view(joined).substr(starts[p], ends[end - 1] - starts[p]);
                    const std::string copy(span);
                    ++spans;
                    for (const Tagger tagger : chain.taggers) {
                        const auto fromIndex = tagger(span);
                        const auto fromCopy = tagger(copy);
                        if (!fromIndex) ++refused;
                        ASSERT_EQ(fromIndex, fromCopy)
                            << (chain.written ? "written " : "spoken ") << chain.language << " span \"" << copy
                            << "\" of \"" << joined << "\"";
                    }
                }
            }
        }
        // The sentences hold spans that every tagger refuses and spans some tagger reads.
        EXPECT_GT(refused, 0u);
        EXPECT_LT(refused, spans * chain.taggers.size()) << chain.language;
    }
}

}  // namespace
