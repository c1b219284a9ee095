// Dates, clock times and addresses of German, Spanish, French, Hindi, Japanese and Chinese in
// sentences through the C interface: the date is read and no word around it is lost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textnorm/include/wordshaper.h"

namespace {

std::string take(char* text) {
    std::string out = text != nullptr ? text : "(null)";
    vesk_free_string(text);
    return out;
}

struct Sentence {
    const char* lang;
    const char* text;
    const char* spoken;
};

void expectSentences(const std::vector<Sentence>& cases) {
    for (const Sentence& s : cases) {
        EXPECT_EQ(take(vesk_tn_normalize_sentence_lang(s.text, s.lang)), s.spoken) << s.lang << ": " << s.text;
    }
}

// A date step that left words unread would lose them from the sentence; the shorter span is read
// and the rest stays.
TEST(LanguageDatesInDriver, WordsAfterTheDateAreKept) {
    expectSentences({
        {"de", "Am 3. Oktober 1990 war ich dort",
         "Am dritter oktober eintausend neunhundertneunzig war ich dort"},
        {"de", "5. Januar 24", "fuenfter januar vierundzwanzig"},
        {"de", "Am 5. Januar abends", "Am fuenfter januar abends"},
    });
}

// Minutes the time readings do not speak stay in the sentence.
TEST(LanguageTimesInDriver, MinutesAndTextAfterTheTimeAreKept) {
    expectSentences({
        {"hi", "Main 5 baje 30 minat par aaunga", "Main paanch baje tees minat par aaunga"},
        {"hi", "Main 5 baj kar 75 minat par aaunga", "Main paanch baje pachahattar minat par aaunga"},
        {"hi", "Main 5 baj kar 30 minat par aaunga", "Main paanch baj kar tees minat par aaunga"},
        {"ja", "10時30分頃です", "juu ji san juppun 頃です"},
        {"zh", "10点5分左右", "shi dian ling wu fen 左右"},
        {"de", "Um 14 Uhr 30 beginnt es", "Um vierzehn uhr dreissig beginnt es"},
        {"fr", "Rendez-vous à 14h30 demain", "Rendez-vous à quatorze heures trente demain"},
        {"es", "Llego a las 14:30 hoy", "Llego a las catorce treinta hoy"},
    });
}

// An address is one word of ASCII: the words around it are not spelled with it.
TEST(LanguageAddressesInDriver, OnlyTheAddressIsSpelled) {
    expectSentences({
        {"de", "Schreib an max@beispiel.de bitte", "Schreib an m a x at b e i s p i e l punkt d e bitte"},
        {"es", "Visita www.route66.es hoy", "Visita w w w punto r o u t e seis seis punto e s hoy"},
        {"fr", "Écris à jean@exemple.fr demain", "Écris à j e a n arobase e x e m p l e point f r demain"},
        {"hi", "Mujhe ravi@mail.in par likho", "Mujhe r a v i at m a i l dot i n par likho"},
        {"ja", "メール taro@rei.jp です", "メール t a r o atto r e i dotto j p です"},
        {"zh", "发到 li@lizi.cn 谢谢", "发到 l i at l i z i dian c n 谢谢"},
    });
}

}  // namespace
