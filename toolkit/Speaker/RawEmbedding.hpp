#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "toolkit/Speaker/SpeakerDate.hpp"

namespace tessaphone {

/// One embedding observed for one speech segment, kept in a speaker's history.
class RawEmbedding {
public:
    /// Stores the embedding normalised to unit length; the segment id (a UUID) is kept in its canonical
    /// upper-case text.
    RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerDate timestamp);

    const std::string& segmentId() const { return segmentId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    SpeakerDate timestamp() const { return timestamp_; }

    /// {"segmentId", "embedding", "timestamp"}: the UUID upper-case, the date in seconds since 2001.
    nlohmann::ordered_json toJSON() const;
    /// Every key required; the embedding is taken as stored (not normalised). Throws the JSON reader's
    /// errors, and `std::invalid_argument` for a segment id that is not a UUID.
    static RawEmbedding fromJSON(const nlohmann::json& json);

private:
    struct Stored {};
    RawEmbedding(Stored, std::string segmentId, std::vector<float> embedding, SpeakerDate timestamp);

    std::string segmentId_;
    std::vector<float> embedding_;
    SpeakerDate timestamp_;
};

}  // namespace tessaphone
