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
        {"es", "Desde el 5 de marzo del 2024 vivo aqui", "Desde el cinco de marzo del dos mil veinticuatro vivo aqui"},
        {"fr", "Le 14 juillet 89 fut chaud", "Le quatorze juillet quatre-vingt-neuf fut chaud"},
        {"fr", "Le 14 juillet 1789, le peuple", "Le quatorze juillet mille sept cent quatre-vingt-neuf le peuple"},
        {"hi", "Main 5 january 24 ko aaya", "Main paanch janvari chaubees ko aaya"},
        {"hi", "Wo may 5, somvar ko aaya", "Wo paanch mai somvar ko aaya"},
    });
}

// Per language a date, a clock time and an address in one sentence, the words around them kept.
TEST(LanguageDatesInDriver, DateTimeAndAddressInOneSentence) {
    expectSentences({
        {"de", "Am 15.03.2024 um 14:30 an max@beispiel.de schreiben", "Am fuenfzehnter maerz zweitausendvierundzwanzig um vierzehn uhr dreissig an m a x at b e i s p i e l punkt d e schreiben"},
        {"es", "El 5 de enero de 2024 a las 14:30 escribe a ana@correo.es ya", "El cinco de enero de dos mil veinticuatro a las catorce treinta escribe a a n a arroba c o r r e o punto e s ya"},
        {"fr", "Le 1er janvier 2024 à 14h30 écris à jean@exemple.fr vite", "Le premier janvier deux mille vingt-quatre à quatorze heures trente écris à j e a n arobase e x e m p l e point f r vite"},
        {"ja", "2024年1月1日です 10時30分 taro@rei.jp", "ni sen ni juu yon nen ichi gatsu tsuitachi です juu ji san juppun t a r o atto r e i dotto j p"},
        {"zh", "今年3月5日 10点5分 li@lizi.cn", "今年 san yue wu ri shi dian ling wu fen l i at l i z i dian c n"},
        {"hi", "15/03/2024 ko 5 baj kar 30 minat par ravi@mail.in likho", "pandrah march do hazaar chaubees ko paanch baj kar tees minat par r a v i at m a i l dot i n likho"},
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
