#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

namespace wordshaper::itn::en::time {

/// The English spoken-to-written tagger of the class time: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// "hh:mm", then " " and the period when there is one, then " " and the zone when there is one.
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                        std::string_view zone);

}  // namespace wordshaper::itn::en::time
