#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::de::whitelist {

/// The German spoken-to-written tagger of the class whitelist: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

}  // namespace wordshaper::itn::de::whitelist
