#pragma once

#include <string>
#include <string_view>

namespace wordshaper::itn::ja::date {

/// The Japanese spoken-to-written rewriter of the class date: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

}  // namespace wordshaper::itn::ja::date
