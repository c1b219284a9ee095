#pragma once
// Case tables kept beside the tests as text: <name>.tsv, one case a line, its columns split by
// tabs (an input, then one or more expected readings; `<none>` where no reading is expected).
// Escapes in any column: \t, \s (a space, for the ends of a field), \\ and \xHH (any byte, so
// malformed UTF-8 too). Lines that are empty or start with '#' are skipped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wordshaper::testing {

/// The marker of a case that must give no reading.
inline constexpr std::string_view kNoReading = "<none>";

struct CaseRow {
    int line = 0;                      ///< 1-based line in its file
    std::vector<std::string> columns;  ///< unescaped, at least one
};

/// One field with its escapes replaced by the bytes they stand for.
std::string unescapeCaseField(std::string_view field);

/// The rows of a case file; nullopt when it cannot be read.
std::optional<std::vector<CaseRow>> readCaseFile(const std::string& path);

/// The file names (without ".tsv") in a folder of case files, sorted.
std::vector<std::string> caseFileNames(const std::string& folder);

using CaseReader = std::function<std::optional<std::string>(const std::string&)>;

/// Checks every row of a two-column case file against `read`: `<none>` expects no reading,
/// anything else that exact reading. Each failure names the file's line and its input.
void expectCaseFile(const std::string& path, const CaseReader& read);

}  // namespace wordshaper::testing
