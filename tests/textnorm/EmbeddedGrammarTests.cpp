/*
 * Tests the grammars built into the library rather than grammars written by hand. It checks that
 * the English classifier tags a money sentence into four token blocks, and that the verbalizer
 * accepts each block in the one order the candidate generator gives it. It also checks that the
 * post grammar closes up marks and that plain words pass through unchanged. Further checks cover
 * that every compressed member expands and loads within its size limits, and that each listed
 * language's holders yield a grammar. The small field builders make Val trees by hand, so the
 * expected TagParser output can be compared field by field.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/compress/Gzip.hpp"
#include "textnorm/fst/Driver.hpp"
#include "textnorm/fst/EmbeddedGrammars.hpp"
#include "textnorm/fst/Grammar.hpp"
#include "textnorm/fst/GrammarHolder.hpp"
#include "textnorm/fst/Languages.hpp"
#include "tests/textnorm/ItnReadings.hpp"
#include "textnorm/include/wordshaper.h"

namespace {

namespace fst = wordshaper::fst;
using fst::driver::Field;
using fst::driver::TagParser;
using fst::driver::Val;

// Sends the text through the public vesk_tn_fst entry for the given language code and returns what
// it speaks.
std::string spoken(const char* text, const char* code) {
    return wordshaper::testing::throughLanguage(vesk_tn_fst, text, code);
}

// Sets only the kind and the member that kind uses; the list and flag builders below do the same,
// and every other member keeps its default value.
Field textField(std::string name, std::string value) {
    Val v;
    v.kind = Val::Kind::text;
    v.text = std::move(value);
    return Field{std::move(name), std::move(v)};
}

Field listField(std::string name, std::vector<Field> list) {
    Val v;
    v.kind = Val::Kind::list;
    v.list = std::move(list);
    return Field{std::move(name), std::move(v)};
}

Field flagField(std::string name) {
    Val v;
    v.kind = Val::Kind::flag;
    return Field{std::move(name), std::move(v)};
}

TEST(EmbeddedGrammars, EnglishAmountClassifiesIntoFourBlocksAndIsSpokenWithItsFullStop) {
    // A null pointer means the holder did not produce a grammar; the assertion prints the holder's
    // error text so the cause shows in the failure.
    const fst::Grammar* classify = fst::grammarsOf("en")->classify.get();
    ASSERT_NE(classify, nullptr) << fst::grammarsOf("en")->classify.error();
    // The result converts to false when the classifier rejects the whole text, so the assertion
    // stops before TagParser is given nothing.
    const auto tagged = fst::engine::apply(*classify, "It costs $5.50.");
    ASSERT_TRUE(tagged);
    const auto fields = TagParser(*tagged).fields();
    // The money block ends with the preserve_order flag, which keeps its fields in the written
    // order when candidates are generated.
    const std::vector<Field> expected = {
        listField("tokens", {textField("name", "It")}),
        listField("tokens", {textField("name", "costs")}),
        listField("tokens", {listField("money", {textField("integer_part", "five"), textField("currency_maj", "dollars"),
                                                 textField("fractional_part", "fifty"),
                                                 textField("currency_min", "cents"), flagField("preserve_order")})}),
        listField("tokens", {textField("name", ".")}),
    };
    EXPECT_EQ(fields, expected) << *tagged;

    // One candidate per token, each accepted by the verbalizer as the classifier wrote it.
    const fst::Grammar* verbalize = fst::grammarsOf("en")->verbalize.get();
    ASSERT_NE(verbalize, nullptr);
    // Each token is wrapped in a one-element list because Candidates takes a field list. The money
    // block is fixed by preserve_order and the other blocks hold one field, so each yields exactly
    // one candidate. A second next() returning false proves that.
    for (const Field& token : fields) {
        const std::vector<Field> list = {token};
        fst::driver::Candidates candidates(list);
        std::string first;
        ASSERT_TRUE(candidates.next(first));
        EXPECT_TRUE(fst::engine::apply(*verbalize, first)) << first;
        std::string second;
        EXPECT_FALSE(candidates.next(second));
    }
    EXPECT_EQ(spoken("It costs $5.50.", "en"), "It costs five dollars fifty cents.");

    // post is a pointer to a holder (English has one), so it is dereferenced before get().
    const fst::Grammar* post = fst::grammarsOf("en")->post->get();
    ASSERT_NE(post, nullptr);
    // The post grammar removes the space before the comma and before the full stop, which the
    // driver's spacing copy alone would not see here.
    EXPECT_EQ(fst::engine::apply(*post, "five dollars , fifty cents ."), "five dollars, fifty cents.");
}

TEST(EmbeddedGrammars, EveryPlainWordIsSpokenAsWritten) {
    // Words the classifier has no class for come back as they are, quotes, marks and scripts
    // included: every plain block verbalizes.
    const char* texts[] = {"\"Quoted\" words, (brackets) and naïve café 日本 ok?!", "a\"b \"\" ' `` --- ..."};
    for (const char* text : texts) EXPECT_EQ(spoken(text, "en"), text);
}

TEST(EmbeddedGrammars, StayWithinTheirSizeLimits) {
    struct Member {
        fst::EmbeddedGrammar grammar;
        const char* code;
    };
    const Member members[] = {
        {fst::EmbeddedGrammar::de_classify, "de"}, {fst::EmbeddedGrammar::de_verbalize, "de"},
        {fst::EmbeddedGrammar::en_classify, "en"}, {fst::EmbeddedGrammar::en_verbalize, "en"},
        {fst::EmbeddedGrammar::en_postprocess, "en"}, {fst::EmbeddedGrammar::es_classify, "es"},
        {fst::EmbeddedGrammar::es_verbalize, "es"}, {fst::EmbeddedGrammar::fr_classify, "fr"},
        {fst::EmbeddedGrammar::fr_verbalize, "fr"}, {fst::EmbeddedGrammar::hi_classify, "hi"},
        {fst::EmbeddedGrammar::hi_verbalize, "hi"}, {fst::EmbeddedGrammar::hi_postprocess, "hi"},
        {fst::EmbeddedGrammar::ja_classify, "ja"}, {fst::EmbeddedGrammar::ja_verbalize, "ja"},
        {fst::EmbeddedGrammar::zh_classify, "zh"}, {fst::EmbeddedGrammar::zh_verbalize, "zh"},
    };
    // Every member's compressed size is added, including empty ones, which add zero. Expanded
    // sizes are summed per language code.
    std::size_t compressed = 0;
    std::map<std::string, std::size_t> expanded;
    for (const auto& m : members) {
        const std::string_view member = fst::embeddedGrammar(m.grammar);
        compressed += member.size();
        // An empty member is counted but neither expanded nor loaded.
        if (member.empty()) continue;
        const std::string binary = platform::compress::gunzipMember(member);
        expanded[m.code] += binary.size();
        const auto loaded = fst::load_binary(binary);
        EXPECT_TRUE(loaded.grammar) << loaded.error;
    }
    // 4u << 20 is 4,194,304 bytes for all compressed members together; the 10,000,000 byte limit
    // below applies to each language's expanded total.
    EXPECT_LT(compressed, 4u << 20);
    for (const auto& [code, bytes] : expanded) EXPECT_LT(bytes, 10'000'000u) << code;
}

TEST(EmbeddedGrammars, EveryLanguageLoadsAllItsMembers) {
    // English and Hindi have a post grammar; the others none.
    const struct {
        const char* code;
        bool post;
    } languages[] = {{"en", true}, {"hi", true}, {"de", false}, {"es", false},
                     {"fr", false}, {"ja", false}, {"zh", false}};
    // post says whether the language is expected to have a post grammar holder; a null post
    // pointer means it has none.
    for (const auto& [code, post] : languages) {
        const fst::LanguageGrammars* grammars = fst::grammarsOf(code);
        ASSERT_NE(grammars, nullptr) << code;
        EXPECT_EQ(grammars->post != nullptr, post) << code;
        std::vector<fst::GrammarHolder*> holders = {&grammars->classify, &grammars->verbalize};
        if (grammars->post != nullptr) holders.push_back(grammars->post);
        for (fst::GrammarHolder* holder : holders) {
            EXPECT_NE(holder->get(), nullptr) << code << " " << holder->name() << ": " << holder->error();
        }
    }
    // A code with no grammars gives a null pointer rather than a fallback language.
    EXPECT_EQ(fst::grammarsOf("pt"), nullptr);
}

}  // namespace
