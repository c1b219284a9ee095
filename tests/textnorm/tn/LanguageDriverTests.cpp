// German, Spanish, French, Hindi, Japanese and Chinese sentences through the C interface: an
// amount, a measure and a decimal read in the language with the words around them kept.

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

TEST(LanguageTaggersInDriver, SentencesKeepTheWordsAround) {
    const std::vector<Sentence> cases = {
        {"de", "Das kostet 5 € und die Strecke ist 5 km lang, also 2,5 mal mehr.",
         
         "Das kostet fuenf euro und die Strecke ist fuenf kilometer lang, also zwei komma fuenf mal mehr."},
        {"es", "Cuesta 5 € y la ruta mide 21 km, unas 2,5 veces mas.", 
         "Cuesta cinco euros y la ruta mide veintiun kilometros, unas dos coma cinco veces mas."},
        {"fr", "Cela coute 5 € et le trajet fait 1 km, soit 2,5 fois plus.", 
         "Cela coute cinq euros et le trajet fait un kilometre, soit deux virgule cinq fois plus."},
        {"hi", "Iski keemat ₹500 hai aur doori 2 h hai, yani 3.5 guna.", 
         "Iski keemat paanch sau rupaye hai aur doori do ghante hai, yani teen dashmlav paanch guna."},
        {"ja", "Kore wa ¥1,000 de kyori wa 3 km, 1.5 bai desu.", 
         "Kore wa sen en de kyori wa san kiromeetoru, ichi ten go bai desu."},
        {"zh", "Zhe ge ¥1.50 er qie 3 km, 2.5 bei.", 
         "Zhe ge yi yuan wu jiao er qie san gongli, er dian wu bei."},
    };
    for (const Sentence& s : cases) {
        EXPECT_EQ(take(vesk_tn_normalize_sentence_lang(s.text, s.lang)), s.spoken) << s.lang << ": " << s.text;
    }
}

// The faults the span search met: words before a suffix sign or a unit, a sign before a suffix
// amount, amounts read a thousand times too small, and a separator leading a number.
TEST(LanguageTaggersInDriver, WordsAndSignsBeforeAnAmountOrMeasureStay) {
    const std::vector<Sentence> cases = {
        {"de", "Das kostet 5 €", "Das kostet fuenf euro"},
        {"de", "Die Strecke ist 5 km lang", "Die Strecke ist fuenf kilometer lang"},
        {"de", "Zahlen Sie $5 € heute", "Zahlen Sie fuenf dollar \xE2\x82\xAC heute"},
        {"de", "Es kostet €1.000.000 heute", "Es kostet eine million euro heute"},
        {"de", "Nur x5 km", "Nur x5 km"},
        {"es", "Son 1.000 € hoy", "Son mil euros hoy"},
        {"ja", "Nedan wa ¥1,000 desu", "Nedan wa sen en desu"},
        {"es", "Mide 3 km, 1,5 veces", "Mide tres kilometros, uno coma cinco veces"},
    };
    for (const Sentence& s : cases) {
        EXPECT_EQ(take(vesk_tn_normalize_sentence_lang(s.text, s.lang)), s.spoken) << s.lang << ": " << s.text;
    }
}

}  // namespace
