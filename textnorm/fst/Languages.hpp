#pragma once

#include <string>
#include <string_view>

/// The grammar entries of the seven languages: written text to spoken text through the language's
/// classifier, verbalizer and (English, Hindi) post grammar, loaded on the first call for the
/// language. A text the grammars cannot read comes back unchanged; so does every text when the
/// language's grammars could not be loaded. The holders give the grammars themselves.
namespace wordshaper::fst {
class GrammarHolder;
namespace de {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
std::string normalize(std::string_view text);
}
namespace en {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
GrammarHolder& POST();
std::string normalize(std::string_view text);
}
namespace es {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
std::string normalize(std::string_view text);
}
namespace fr {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
std::string normalize(std::string_view text);
}
namespace hi {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
GrammarHolder& POST();
std::string normalize(std::string_view text);
}
namespace ja {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
std::string normalize(std::string_view text);
}
namespace zh {
GrammarHolder& CLASSIFY();
GrammarHolder& VERBALIZE();
std::string normalize(std::string_view text);
}
}  // namespace wordshaper::fst
