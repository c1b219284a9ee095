/*
 * Reads tab-separated case tables and checks a reading function against them. readCaseFile splits
 * each kept line on tabs and unescapes each field. caseFileNames lists a folder's tables in sorted
 * order. expectCaseFile compares a reader's result with the second column of each row, and expects
 * no result where that column is the no-reading marker.
 */
#include "tests/textnorm/CaseFile.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace wordshaper::testing {

std::string unescapeCaseField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash that is the last character of a field is kept as a literal backslash.
        if (field[i] != '\\' || i + 1 >= field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char e = field[++i];
        if (e == 't') {
            out.push_back('\t');
        } else if (e == 's') {
            out.push_back(' ');
        } else if (e == 'x' && i + 2 < field.size()) {
            // Needs two characters after the x; std::stoi reads them as hex and throws when the
            // first is not a hex digit. With fewer than two left, only the x is kept, so "\x4"
            // gives "x4".
            out.push_back(static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            // Any other escaped character stands for itself, so a doubled backslash gives one
            // backslash.
            out.push_back(e);
        }
    }
    return out;
}

std::optional<std::vector<CaseRow>> readCaseFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::vector<CaseRow> rows;
    std::string line;
    // Skipped lines are counted too, so CaseRow::line matches the line in the file.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        CaseRow row{number, {}};
        std::size_t start = 0;
        // find returns npos for the last field and substr clamps the length. So a line without
        // tabs gives one column, and a trailing tab gives an empty last column.
        for (auto tab = line.find('\t');; tab = line.find('\t', start)) {
            row.columns.push_back(unescapeCaseField(std::string_view(line).substr(start, tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> caseFileNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".tsv") names.push_back(entry.path().stem().string());
    }
    // Sorted because directory_iterator yields entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

void expectCaseFile(const std::string& path, const CaseReader& read) {
    const auto rows = readCaseFile(path);
    ASSERT_TRUE(rows) << path;
    for (const CaseRow& row : *rows) {
        // A row with other than two columns stops checking this file at once.
        ASSERT_EQ(row.columns.size(), 2u) << path << ":" << row.line;
        const std::string& input = row.columns[0];
        const std::string& expected = row.columns[1];
        const auto got = read(input);
        if (expected == kNoReading) {
            EXPECT_FALSE(got.has_value())
                << path << ":" << row.line << " '" << input << "' gave '" << got.value_or("") << "'";
        } else {
            // A missing reading shows up as the marker, so the failure message sets it against the
            // expected text.
            EXPECT_EQ(got.value_or(std::string(kNoReading)), expected)
                << path << ":" << row.line << " '" << input << "'";
        }
    }
    // A table with no rows fails, so an empty or fully commented file cannot pass unnoticed.
    EXPECT_FALSE(rows->empty()) << path;
}

}  // namespace wordshaper::testing
