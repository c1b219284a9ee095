#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Speaker/RawEmbedding.hpp"
#include "toolkit/Speaker/SpeakerDate.hpp"

namespace tessaphone {

/// One known voice of the speaker database: the embedding used for matching, a bounded history of
/// the embeddings it was built from, and bookkeeping. Two records are equal when their ids are.
///
/// Every field but `id` may be set directly, without checks. The operations below keep
/// `currentEmbedding` at unit length and the history at most `historyCapacity` entries; when the
/// history is full, the entry with the earliest timestamp goes (the oldest, also after a merge has
/// left the history newest first).
class Speaker {
public:
    static constexpr size_t historyCapacity = 50;
    /// Embeddings whose sum of squares is at or below this are ignored.
    static constexpr float energyFloor = 0.01f;

    /// A missing id becomes a new random UUID, a missing name the id, missing dates the time of
    /// construction; the embedding is stored normalised; `updateCount` starts at 1.
    Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
            const std::vector<float>& currentEmbedding = {}, float duration = 0,
            std::optional<SpeakerDate> createdAt = std::nullopt,
            std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;
    int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    /// Appends `raw` (evicting the earliest entry of a full history) and recalculates the current
    /// embedding; an embedding at or below the energy floor changes nothing.
    void addRawEmbedding(const RawEmbedding& raw);
    /// Removes and returns the first entry of the segment, then recalculates; nothing when absent.
    std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
    /// The normalised mean of the history's embeddings of the first entry's length; `updatedAt` now.
    /// Nothing happens for an empty history or an empty first embedding.
    void recalculateMainEmbedding();
    /// Adds the embedding to the history, blends it into the current embedding with weight
    /// 1 - alpha, adds the duration and counts the update. An embedding at or below the energy floor
    /// leaves the record exactly as it was.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                             float alpha);
    /// Absorbs `other`'s history (the 50 newest when more), duration and update count; `keepName`
    /// replaces the name when given.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    bool operator==(const Speaker& other) const { return id_ == other.id_; }

    /// The nine keys in field order; dates in seconds since 2001.
    nlohmann::ordered_json toJSON() const;
    /// Every key required; values read unchanged (no normalisation, no trimming).
    static Speaker fromJSON(const nlohmann::json& json);

private:
    std::string id_;
};

/// The value of an id that is an optional "+" or "-" followed by ASCII digits and fits in a signed
/// 64-bit integer; nothing otherwise.
std::optional<int64_t> numericSpeakerId(std::string_view id);

}  // namespace tessaphone

template <>
struct std::hash<tessaphone::Speaker> {
    size_t operator()(const tessaphone::Speaker& speaker) const noexcept {
        return std::hash<std::string>()(speaker.id());
    }
};
