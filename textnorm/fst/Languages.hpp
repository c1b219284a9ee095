#pragma once

#include <string>
#include <string_view>

/// The grammar entries of the seven languages: written text to spoken text through the language's
/// classifier, verbalizer and (English, Hindi) post grammar, loaded on the first call for the
/// language. A text the grammars cannot read comes back unchanged; so does every text when the
/// language's grammars could not be loaded.
namespace wordshaper::fst {
namespace de { std::string normalize(std::string_view text); }
namespace en { std::string normalize(std::string_view text); }
namespace es { std::string normalize(std::string_view text); }
namespace fr { std::string normalize(std::string_view text); }
namespace hi { std::string normalize(std::string_view text); }
namespace ja { std::string normalize(std::string_view text); }
namespace zh { std::string normalize(std::string_view text); }
}  // namespace wordshaper::fst
