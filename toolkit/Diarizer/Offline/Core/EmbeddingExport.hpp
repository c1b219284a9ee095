#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toolkit/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// The JSON export of a run's embeddings with the cluster each was assigned to: an array of one
/// object per embedding, in order, keys "chunkIndex", "speakerIndex", "startFrame", "endFrame",
/// "startTime", "endTime", "embedding256", "rho128" and "cluster" (−1 when the assignment list is
/// shorter). Frame weights are not exported.
namespace EmbeddingExport {

struct ExportPayload {
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    int64_t cluster = -1;
    bool operator==(const ExportPayload&) const = default;
};

/// Numbers in their shortest round-trip text (single precision for `embedding256`). A value JSON
/// cannot hold (not a number, infinite) throws `std::domain_error`: it is never written as null.
void to_json(nlohmann::json& json, const ExportPayload& payload);
/// All nine keys are required; other keys are ignored.
void from_json(const nlohmann::json& json, ExportPayload& payload);

/// Writes the export to `path` (relative to the current folder when relative) and logs "Exported N
/// embeddings to <path>". The file is replaced atomically: a new file in the same folder renamed
/// over the target, so a failed export leaves any earlier file intact and no partial file behind.
/// Encoding and file-system errors propagate unchanged.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int64_t>& assignments,
                      const std::string& path, const AppLogger& logger);

}  // namespace EmbeddingExport

}  // namespace tessaphone
