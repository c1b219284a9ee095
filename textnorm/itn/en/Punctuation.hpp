#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <utility>

namespace wordshaper::itn::en::punctuation {

/// The English spoken-to-written tagger of the class punctuation: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// Spoken punctuation names and their marks, searched from the first row.
extern const std::array<std::pair<std::string_view, std::string_view>, 38> PUNCTUATION;

}  // namespace wordshaper::itn::en::punctuation
