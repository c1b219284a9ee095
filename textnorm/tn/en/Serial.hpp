#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en::serial {

/// The English written-to-spoken tagger of the class serial: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// Appends the reading of one segment (the text between '-' and '/'); false when it holds a
/// character it cannot read.
bool render_segment(std::string_view segment, std::string& out);

}  // namespace wordshaper::tn::en::serial
