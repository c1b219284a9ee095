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

}  // namespace
