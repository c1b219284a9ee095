#include "textnorm/fst/Languages.hpp"

#include "textnorm/fst/Driver.hpp"
#include "textnorm/fst/EmbeddedGrammars.hpp"
#include "textnorm/fst/GrammarHolder.hpp"

namespace wordshaper::fst {

namespace {

// The grammars of one language, built in the order classifier, verbalizer, post grammar.
std::string run(GrammarHolder& classify, GrammarHolder& verbalize, GrammarHolder* post,
                std::string_view text, std::string_view separator) {
    const Grammar* classifier = classify.get();
    const Grammar* verbalizer = verbalize.get();
    const Grammar* postGrammar = post != nullptr ? post->get() : nullptr;
    return driver::normalize(classifier, verbalizer, postGrammar, text, separator);
}

}  // namespace

#define WORDSHAPER_HOLDER(lang, role, file)                                               \
    GrammarHolder& role() {                                                               \
        static GrammarHolder holder(#file ".fst", embeddedGrammar(EmbeddedGrammar::file)); \
        return holder;                                                                    \
    }

namespace de {
WORDSHAPER_HOLDER(de, CLASSIFY, de_classify)
WORDSHAPER_HOLDER(de, VERBALIZE, de_verbalize)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), nullptr, text, " "); }
}  // namespace de

namespace en {
WORDSHAPER_HOLDER(en, CLASSIFY, en_classify)
WORDSHAPER_HOLDER(en, VERBALIZE, en_verbalize)
WORDSHAPER_HOLDER(en, POST, en_postprocess)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), &POST(), text, " "); }
}  // namespace en

namespace es {
WORDSHAPER_HOLDER(es, CLASSIFY, es_classify)
WORDSHAPER_HOLDER(es, VERBALIZE, es_verbalize)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), nullptr, text, " "); }
}  // namespace es

namespace fr {
WORDSHAPER_HOLDER(fr, CLASSIFY, fr_classify)
WORDSHAPER_HOLDER(fr, VERBALIZE, fr_verbalize)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), nullptr, text, " "); }
}  // namespace fr

namespace hi {
WORDSHAPER_HOLDER(hi, CLASSIFY, hi_classify)
WORDSHAPER_HOLDER(hi, VERBALIZE, hi_verbalize)
WORDSHAPER_HOLDER(hi, POST, hi_postprocess)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), &POST(), text, " "); }
}  // namespace hi

namespace ja {
WORDSHAPER_HOLDER(ja, CLASSIFY, ja_classify)
WORDSHAPER_HOLDER(ja, VERBALIZE, ja_verbalize)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), nullptr, text, ""); }
}  // namespace ja

namespace zh {
WORDSHAPER_HOLDER(zh, CLASSIFY, zh_classify)
WORDSHAPER_HOLDER(zh, VERBALIZE, zh_verbalize)
std::string normalize(std::string_view text) { return run(CLASSIFY(), VERBALIZE(), nullptr, text, ""); }
}  // namespace zh

#undef WORDSHAPER_HOLDER

}  // namespace wordshaper::fst
