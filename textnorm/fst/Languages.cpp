#include "textnorm/fst/Languages.hpp"

namespace wordshaper::fst {
// Until the grammar loader lands every language passes its text through.
namespace de { std::string normalize(std::string_view text) { return std::string(text); } }
namespace en { std::string normalize(std::string_view text) { return std::string(text); } }
namespace es { std::string normalize(std::string_view text) { return std::string(text); } }
namespace fr { std::string normalize(std::string_view text) { return std::string(text); } }
namespace hi { std::string normalize(std::string_view text) { return std::string(text); } }
namespace ja { std::string normalize(std::string_view text) { return std::string(text); } }
namespace zh { std::string normalize(std::string_view text) { return std::string(text); } }
}  // namespace wordshaper::fst
