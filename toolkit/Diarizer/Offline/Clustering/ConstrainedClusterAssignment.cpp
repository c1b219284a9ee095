/*
 * Groups rows by their window index, solves a maximum-score one-to-one matching for each window on
 * its own, and writes the chosen cluster back to each row; rows without a window index or without
 * a match keep −2.
 */
#include "toolkit/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include <map>

#include "toolkit/Diarizer/HungarianAssignment.hpp"

namespace tessaphone::ConstrainedClusterAssignment {

std::vector<int64_t> assign(const std::vector<std::vector<double>>& scores, const std::vector<int64_t>& chunkIndices) {
    std::vector<int64_t> result(scores.size(), -2);
    std::map<int64_t, std::vector<size_t>> groups;
    // std::map visits windows in ascending index order; rows past the end of chunkIndices join no
    // group.
    for (size_t row = 0; row < scores.size() && row < chunkIndices.size(); ++row) groups[chunkIndices[row]].push_back(row);
    std::vector<std::vector<double>> groupScores;
    for (const auto& [chunk, rows] : groups) {
        groupScores.clear();
        for (size_t row : rows) groupScores.push_back(scores[row]);
        const std::vector<int64_t> columns = HungarianAssignment::maxScoreAssignment(groupScores);
        for (size_t member = 0; member < rows.size() && member < columns.size(); ++member)
            result[rows[member]] = columns[member] < 0 ? -2 : columns[member];
    }
    return result;
}

}  // namespace tessaphone::ConstrainedClusterAssignment
