#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform {

/// Enumerations with raw values and enumerations that list their cases: the
/// project's conventions.
///
/// Each such `enum class` comes with, in its own header:
///   - `rawValue(x)`, an ordinary overload returning the case's raw value
///     (`int64_t` or `std::string_view`);
///   - an explicit specialisation of `fromRawValue<Enum>(raw)` that yields the
///     case with that raw value, or nothing.
///
///     enum class Language { english, spanish };
///     std::string_view rawValue(Language language);
///     template <> std::optional<Language> fromRawValue<Language>(std::string_view raw);
///
///     auto language = platform::fromRawValue<Language>("es");
///
/// An enumeration without raw values whose cases are written into messages
/// by name offers `caseName(x)` returning the case's name as written in code.
///
/// A specialisation that is declared but never defined is a link error, so a
/// missing conversion is found at build time.
template <class Enum>
std::optional<Enum> fromRawValue(std::string_view raw);

template <class Enum>
std::optional<Enum> fromRawValue(int64_t raw);

/// Every case of an enumeration that lists its cases, in declaration order;
/// specialised beside the enumeration like fromRawValue:
///
///     template <> std::span<const Language> allCases<Language>();
template <class Enum>
std::span<const Enum> allCases();

/// The case among `cases` whose underlying value is `raw`, or nothing: fromRawValue of an
/// enumeration whose raw values are its underlying integers.
template <class Enum>
std::optional<Enum> caseWithUnderlyingValue(std::span<const Enum> cases, int64_t raw) {
    for (const Enum value : cases)
        if (static_cast<int64_t>(value) == raw) return value;
    return std::nullopt;
}

/// The first entry of `table` whose `member` equals `value`, or nullptr: the lookup behind an
/// enumeration described by a table of its cases' facts.
///
///     const Facts* facts = findEntry(kFacts, &Facts::name, raw);
template <class Table, class Member, class Value>
auto findEntry(const Table& table, Member member, const Value& value) -> decltype(&*std::begin(table)) {
    for (const auto& entry : table)
        if (entry.*member == value) return &entry;
    return nullptr;
}

/// The `field` of the first entry of `table` whose `member` equals `value`; `fallback` when none does.
///
///     return factOf(kFacts, &Facts::type, type, &Facts::displayName, "Unknown");
template <class Table, class Member, class Value, class Field, class Fallback>
auto factOf(const Table& table, Member member, const Value& value, Field field, const Fallback& fallback)
    -> std::remove_cvref_t<decltype(std::begin(table)->*field)> {
    const auto* entry = findEntry(table, member, value);
    if (entry) return entry->*field;
    return fallback;
}

}  // namespace platform
