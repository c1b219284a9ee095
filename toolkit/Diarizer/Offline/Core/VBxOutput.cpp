/*
 * Counts a VBx result's clusters two ways: by mixture weights above the shared epsilon, or by the
 * distinct argmax columns of the responsibility rows. Empty rows cast no vote, and when no row
 * votes the weight count is used.
 */
#include "toolkit/Diarizer/Offline/Core/VBxOutput.hpp"

#include <set>

namespace tessaphone {

int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    int64_t count = 0;
    for (double weight : pi)
        if (weight > activeClusterEpsilon) ++count;
    return count;
}

int64_t VBxOutput::assignedClusterCount() const {
    std::set<size_t> voted;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        size_t best = 0;
        for (size_t k = 1; k < row.size(); ++k)
            if (row[k] > row[best]) best = k;
        voted.insert(best);
    }
    if (voted.empty()) return activeClusterCount();
    return static_cast<int64_t>(voted.size());
}

}  // namespace tessaphone
