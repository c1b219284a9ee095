#pragma once

#include <string_view>

namespace wordshaper::fst {

/// The sixteen grammars linked into the library, each one stored gzip member
/// (textnorm/fst/grammars/<name>.fst.gz; a grammar whose file is absent is an empty member).
enum class EmbeddedGrammar {
    de_classify, de_verbalize,
    en_classify, en_verbalize, en_postprocess,
    es_classify, es_verbalize,
    fr_classify, fr_verbalize,
    hi_classify, hi_verbalize, hi_postprocess,
    ja_classify, ja_verbalize,
    zh_classify, zh_verbalize,
};

/// The stored bytes of an embedded grammar.
std::string_view embeddedGrammar(EmbeddedGrammar grammar);

}  // namespace wordshaper::fst
