/*
 * Turns a run's timed embeddings and their cluster labels into one JSON array, then writes it to
 * disk by atomic replacement. `to_json` checks every time and vector component before it builds an
 * object, and `from_json` reads the nine keys back. `exportEmbeddings` pairs each embedding with
 * the assignment at the same index, serialises each payload as it is appended, writes the dumped
 * text and then logs the count.
 */
#include "toolkit/Diarizer/Offline/Core/EmbeddingExport.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone::EmbeddingExport {

namespace {

// An empty vector passes. `key` only names the field in the error text, so a caller can tell which
// field held the bad value.
template <typename Number>
void requireFinite(const std::vector<Number>& values, const char* key) {
    if (!std::all_of(values.begin(), values.end(), [](Number value) { return std::isfinite(value); }))
        throw std::domain_error(std::string("Cannot encode a non-finite number in \"") + key + "\"");
}

}  // namespace

void to_json(nlohmann::json& json, const ExportPayload& payload) {
    // Both times go into one temporary vector so that a single check covers them, and the error
    // names them together.
    requireFinite(std::vector<double>{payload.startTime, payload.endTime}, "startTime/endTime");
    requireFinite(payload.embedding256, "embedding256");
    requireFinite(payload.rho128, "rho128");
    // `embedding256` is built value by value through `jsonNumber` so that each float keeps
    // single-precision text, while `rho128` is assigned below as doubles.
    nlohmann::json embedding = nlohmann::json::array();
    for (float value : payload.embedding256) embedding.push_back(jsonNumber(value));
    json = {{"chunkIndex", payload.chunkIndex}, {"speakerIndex", payload.speakerIndex},
            {"startFrame", payload.startFrame}, {"endFrame", payload.endFrame},
            {"startTime", payload.startTime},   {"endTime", payload.endTime},
            {"embedding256", std::move(embedding)}, {"rho128", payload.rho128},
            {"cluster", payload.cluster}};
}

void from_json(const nlohmann::json& json, ExportPayload& payload) {
    json.at("chunkIndex").get_to(payload.chunkIndex);
    json.at("speakerIndex").get_to(payload.speakerIndex);
    json.at("startFrame").get_to(payload.startFrame);
    json.at("endFrame").get_to(payload.endFrame);
    json.at("startTime").get_to(payload.startTime);
    json.at("endTime").get_to(payload.endTime);
    json.at("embedding256").get_to(payload.embedding256);
    json.at("rho128").get_to(payload.rho128);
    json.at("cluster").get_to(payload.cluster);
}

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int64_t>& assignments,
                      const std::string& path, const AppLogger& logger) {
    nlohmann::json array = nlohmann::json::array();
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const auto& embedding = embeddings[i];
        // The payload is converted by `to_json` at this push, so a non-finite value throws here,
        // before any file is touched. An index past the end of `assignments` gets cluster −1, so a
        // short list still exports every embedding.
        array.push_back(ExportPayload{embedding.chunkIndex, embedding.speakerIndex, embedding.startFrame,
                                      embedding.endFrame, embedding.startTime, embedding.endTime,
                                      embedding.embedding256, embedding.rho128,
                                      i < assignments.size() ? assignments[i] : -1});
    }
    // The file is written only after the whole array has been encoded, so the log line below is
    // reached only when the write succeeded.
    platform::sys::writeFileAtomically(path, array.dump());
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace tessaphone::EmbeddingExport
