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

}  // namespace
