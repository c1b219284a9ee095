/*
 * Builds the table of seven languages once, on the first lookup: each gets holders for its
 * classify and verbalize members and, where its entry has one, its postprocess member, named like
 * "en_classify.fst". grammarsOf searches that table by code, and normalize fetches the language's
 * grammars, loading each on first use, before handing them with the separator to the driver.
 */
#include "textnorm/fst/Languages.hpp"

#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "textnorm/fst/Driver.hpp"
#include "textnorm/fst/EmbeddedGrammars.hpp"
#include "textnorm/fst/GrammarHolder.hpp"

namespace wordshaper::fst {

namespace {

// A language's stored grammars, named <code>_classify, <code>_verbalize and <code>_postprocess.
struct Stored {
    std::string_view code;
    EmbeddedGrammar classify;
    EmbeddedGrammar verbalize;
    std::optional<EmbeddedGrammar> post;
    std::string_view separator;
};

// The separator is a space except in ja and zh, whose spoken tokens are joined with nothing; only
// en and hi have a post grammar.
constexpr std::array<Stored, 7> STORED = {{
    {"de", EmbeddedGrammar::de_classify, EmbeddedGrammar::de_verbalize, std::nullopt, " "},
    {"en", EmbeddedGrammar::en_classify, EmbeddedGrammar::en_verbalize, EmbeddedGrammar::en_postprocess, " "},
    {"es", EmbeddedGrammar::es_classify, EmbeddedGrammar::es_verbalize, std::nullopt, " "},
    {"fr", EmbeddedGrammar::fr_classify, EmbeddedGrammar::fr_verbalize, std::nullopt, " "},
    {"hi", EmbeddedGrammar::hi_classify, EmbeddedGrammar::hi_verbalize, EmbeddedGrammar::hi_postprocess, " "},
    {"ja", EmbeddedGrammar::ja_classify, EmbeddedGrammar::ja_verbalize, std::nullopt, ""},
    {"zh", EmbeddedGrammar::zh_classify, EmbeddedGrammar::zh_verbalize, std::nullopt, ""},
}};

struct Languages {
    std::deque<GrammarHolder> holders;  // a deque keeps each holder where it was made
    std::vector<LanguageGrammars> grammars;
};

// Made on the first call; each holder loads its grammar on first use.
const Languages& languages() {
    // A function-local static is initialized once even with concurrent callers; later calls return
    // the built table.
    static const Languages all = [] {
        Languages made;
        // Returns the address of the new holder, named for example "de_verbalize.fst".
        const auto holder = [&](std::string_view code, std::string_view role, EmbeddedGrammar grammar) {
            return &made.holders.emplace_back(std::string(code) + "_" + std::string(role) + ".fst",
                                              embeddedGrammar(grammar));
        };
        for (const Stored& s : STORED) {
            GrammarHolder* classify = holder(s.code, "classify", s.classify);
            GrammarHolder* verbalize = holder(s.code, "verbalize", s.verbalize);
            GrammarHolder* post = s.post ? holder(s.code, "postprocess", *s.post) : nullptr;
            // The entry keeps references to holders, which stay valid because adding to a deque at
            // its end never moves existing elements.
            made.grammars.push_back({s.code, *classify, *verbalize, post, s.separator});
        }
        return made;
    }();
    return all;
}

}  // namespace

std::string LanguageGrammars::normalize(std::string_view text) const {
    // The grammars are built in the order classifier, verbalizer, post grammar.
    const Grammar* classifier = classify.get();
    const Grammar* verbalizer = verbalize.get();
    // Without a post grammar the driver receives null for it.
    const Grammar* postGrammar = post != nullptr ? post->get() : nullptr;
    return driver::normalize(classifier, verbalizer, postGrammar, text, separator);
}

// A linear search over the seven entries; an unknown code gives null.
const LanguageGrammars* grammarsOf(std::string_view code) {
    for (const LanguageGrammars& grammars : languages().grammars)
        if (grammars.code == code) return &grammars;
    return nullptr;
}

}  // namespace wordshaper::fst
