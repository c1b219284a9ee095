#pragma once

// The written-to-spoken taggers as the drivers chain them, and the binding of a tagger shared by
// several languages to one language's words and tables.

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn {

/// A written-to-spoken tagger of one class: the spoken form of the whole text when the whole text
/// (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
using Tagger = std::optional<std::string> (*)(std::string_view);

/// The tagger that reads every text with `Read` and the language data `Data`.
template <class Data, std::optional<std::string> (*Read)(std::string_view, const Data&), const Data& Words>
std::optional<std::string> taggerWith(std::string_view text) {
    return Read(text, Words);
}

/// The tagger that reads every text with `Read` and the table `Table()` builds on first use.
template <class Table, std::optional<std::string> (*Read)(std::string_view, const Table&),
          const Table& (*Build)()>
std::optional<std::string> taggerWithTable(std::string_view text) {
    return Read(text, Build());
}

}  // namespace wordshaper::tn
