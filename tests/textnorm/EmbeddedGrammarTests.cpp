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
#include "textnorm/include/wordshaper.h"

namespace {

namespace fst = wordshaper::fst;
using fst::driver::Field;
using fst::driver::TagParser;
using fst::driver::Val;

std::string spoken(const char* text, const char* code) {
    char* result = vesk_tn_fst(text, code);
    std::string out = result ? result : "<null>";
    std::free(result);
    return out;
}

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
    const fst::Grammar* classify = fst::en::CLASSIFY().get();
    ASSERT_NE(classify, nullptr) << fst::en::CLASSIFY().error();
    const auto tagged = fst::engine::apply(*classify, "It costs $5.50.");
    ASSERT_TRUE(tagged);
    const auto fields = TagParser(*tagged).fields();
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
    const fst::Grammar* verbalize = fst::en::VERBALIZE().get();
    ASSERT_NE(verbalize, nullptr);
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

    const fst::Grammar* post = fst::en::POST().get();
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(fst::engine::apply(*post, "five dollars , fifty cents ."), "five dollars, fifty cents.");
}

struct Sentence {
    const char* code;
    const char* written;
    const char* spoken;
};

TEST(EmbeddedGrammars, SpeakSentencesOfEachLanguage) {
    const Sentence sentences[] = {
        {"en", "Dr. Smith paid £1.01 for 3 kg of apples on the 21st.",
         "doctor Smith paid one pound one penny for three kilograms of apples on the twenty first."},
        {"en", "About 1,234 people, or 12.5%, ran 5 km in -3 °C.",
         "About one thousand two hundred and thirty four people, or twelve point five percent, ran five kilometers in "
         "minus three degrees Celsius."},
        {"en", "Call 007 and pay US$1,000,000 or $0.99 (e.g. 2nd prize).",
         "Call zero zero seven and pay one million us dollars or ninety nine cents (for example second prize)."},
        {"en", "On 3/15/2024, 1984 fans paid $25.50 each.",
         "On march fifteenth twenty twenty four, nineteen eighty four fans paid twenty five dollars fifty cents each."},
        {"en", "Meet me at 5:30 p.m. EST or at 17:05, not 9pm.",
         "Meet me at five thirty PM EST or at seventeen oh five, not nine PM."},
        {"en", "Add 1 1/2 cups and 3/4 of the rest, or call 555-123-4567.",
         "Add one and a half cups and three quarters of the rest, or call five five five, one two three, four five six seven."},
        {"hi", "डॉ. शर्मा ने 1,00,000 रुपये 3rd बार दिए ।", "डॉ. शर्मा ने ek lakh रुपये teesra बार दिए।"},
        {"hi", "Dr. Rao के पास 2.5 लाख और -42 अंक हैं।",
         "daaktor Rao के पास do dashmlav paanch लाख और rhin bayaalees अंक हैं।"},
        {"hi", "मैंने ₹1.5 lakh और 5 km दिए।", "मैंने ek dashmlav paanch lakh rupaye और paanch kilometre दिए।"},
        {"hi", "यह 11th कक्षा, 1.5 घंटे और 99 दिन ।", "यह gyaarahvaan कक्षा, ek dashmlav paanch घंटे और ninyaanbe दिन।"},
        {"de", "Am 1. Januar zahlte Prof. Weber 1.000.000 Euro.",
         "Am erster januar zahlte professor Weber eine million Euro."},
        {"de", "Es waren -5 Grad und 0,75 Liter, d.h. 21 Gläser.",
         "Es waren minus fuenf Grad und null komma sieben fuenf Liter, das heisst einundzwanzig Gläser."},
        {"de", "Die 20. Runde dauerte 2,5 Stunden bzw. 150 Minuten.",
         "Die zwanzigste Runde dauerte zwei komma fuenf Stunden beziehungsweise einhundertfuenfzig Minuten."},
        {"es", "Sr. García pagó 1.5 euros el 3.er día.", "senor García pagó uno coma cinco euros el tercero día."},
        {"es", "La Dra. Ruiz vio 21 casos y -3 grados, etc.",
         "La doctora Ruiz vio veintiuno casos y menos tres grados, etcetera"},
        {"es", "El 1.a vez costó 2,5 millones y 1.000.000 más.",
         "El primera vez costó dos coma cinco millones y un millon más."},
        {"fr", "Le 1er mai, M. Dupont a payé 80 euros.", "Le premier mai, monsieur Dupont a payé quatre-vingts euros."},
        {"fr", "Le 21e jour, Mme Martin a vu 1 250 personnes, etc.",
         "Le vingt et unieme jour, madame Martin a vu mille deux cent cinquante personnes, et cetera"},
        {"fr", "La 1re fois, il avait 71 ans et -3 points.",
         "La premiere fois, il avait soixante et onze ans et moins trois points."},
        {"zh", "我有3个苹果。", "我有三个苹果。"},
        {"zh", "Mr.张有1,000本书和0.75米。", "先生张有一千本书和零点七五米。"},
        {"zh", "iPhone15 卖了-3台，第2天共10010台。", "iPhone15 卖了负三台，第二天共一万零十台。"},
        {"zh", "我们2024/3/21下午3点见，5/3/24也行。", "我们二零二四年三月二十一日下午三点整见，二四年三月五日也行。"},
        {"zh", "我花了¥25.50买了3 kg苹果，涨了5%。", "我花了二十五元五角买了三公斤苹果，涨了百分之五。"},
        {"ja", "私は3個のりんごを食べた。", "私はさん個のりんごを食べた。"},
        {"ja", "第1位はDr.田中で、98.5点でした。", "だいいち位はドクター田中で、きゅうじゅうはちてんご点でした。"},
        {"ja", "2024年1月1日の7:30に会おう。", "にせんにじゅうよんねんいちがつついたちのしちじさんじゅっぷんに会おう。"},
        {"ja", "A4の紙が1000枚、-5度。", "A4の紙がせん枚、マイナスご度。"},
    };
    for (const auto& s : sentences) EXPECT_EQ(spoken(s.written, s.code), s.spoken) << s.written;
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
    std::size_t compressed = 0;
    std::map<std::string, std::size_t> expanded;
    for (const auto& m : members) {
        const std::string_view member = fst::embeddedGrammar(m.grammar);
        compressed += member.size();
        if (member.empty()) continue;
        const std::string binary = platform::compress::gunzipMember(member);
        expanded[m.code] += binary.size();
        const auto loaded = fst::load_binary(binary);
        EXPECT_TRUE(loaded.grammar) << loaded.error;
    }
    EXPECT_LT(compressed, 4u << 20);
    for (const auto& [code, bytes] : expanded) EXPECT_LT(bytes, 10'000'000u) << code;
}

TEST(EmbeddedGrammars, EveryLanguageLoadsAllItsMembers) {
    struct Holders {
        const char* code;
        std::vector<fst::GrammarHolder*> holders;
    };
    const Holders languages[] = {
        {"en", {&fst::en::CLASSIFY(), &fst::en::VERBALIZE(), &fst::en::POST()}},
        {"hi", {&fst::hi::CLASSIFY(), &fst::hi::VERBALIZE(), &fst::hi::POST()}},
        {"de", {&fst::de::CLASSIFY(), &fst::de::VERBALIZE()}},
        {"es", {&fst::es::CLASSIFY(), &fst::es::VERBALIZE()}},
        {"fr", {&fst::fr::CLASSIFY(), &fst::fr::VERBALIZE()}},
        {"ja", {&fst::ja::CLASSIFY(), &fst::ja::VERBALIZE()}},
        {"zh", {&fst::zh::CLASSIFY(), &fst::zh::VERBALIZE()}},
    };
    for (const auto& language : languages) {
        for (fst::GrammarHolder* holder : language.holders) {
            EXPECT_NE(holder->get(), nullptr) << language.code << " " << holder->name() << ": " << holder->error();
        }
    }
}

}  // namespace
