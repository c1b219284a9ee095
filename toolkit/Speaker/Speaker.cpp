/*
 * Holds the record operations of one known speaker. The history is kept bounded, and the matching
 * embedding is rebuilt from it as the normalised mean on each add, remove or merge.
 * updateMainEmbedding also blends each new embedding in with a fixed weight. Dates are written to
 * and read from JSON as seconds since the shared reference date.
 */
#include "toolkit/Speaker/Speaker.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/dsp/VectorOps.hpp"
#include "platform/sys/Uuid.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

// Squared length of the vector; compared against energyFloor to drop near-silent embeddings.
float energy(const std::vector<float>& embedding) {
    return platform::dsp::dot(embedding, embedding);
}

nlohmann::ordered_json floats(const std::vector<float>& values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const float value : values)
        array.push_back(jsonNumber(value));
    return array;
}

}  // namespace

// Examples: "+12" gives 12, "-5" gives -5, "1a" and "" give nothing. The sign is stripped only to
// check that every remaining character is a digit.
std::optional<int64_t> numericSpeakerId(std::string_view id) {
    std::string_view digits = id;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a leading "-" but not a "+".
    const std::string_view text = id.front() == '+' ? id.substr(1) : id;
    int64_t value = 0;
    // A value too large for int64_t makes from_chars report an error, which becomes nullopt here.
    // For example, a twenty-digit id is rejected.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<SpeakerDate> createdAt,
                 std::optional<SpeakerDate> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)),
      duration(duration),
      isPermanent(isPermanent),
      id_(id ? std::move(*id) : platform::sys::makeUuidString()) {
    // name is set in the body because id_ is declared last and so initialised after name; only
    // here is id_ already filled.
    this->name = name ? std::move(*name) : id_;
    const auto now = std::chrono::system_clock::now();
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    // Returns before the eviction step, so a rejected embedding never costs a history entry.
    if (energy(raw.embedding()) <= energyFloor) return;
    if (rawEmbeddings.size() >= historyCapacity) {
        // The earliest timestamp is searched rather than the first element, because mergeWith can
        // leave the history sorted newest first.
        const auto earliest = std::min_element(
            rawEmbeddings.begin(), rawEmbeddings.end(),
            [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() < b.timestamp(); });
        rawEmbeddings.erase(earliest);
    }
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // The entry is copied before erase, which invalidates `found`.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    // The first entry's length defines the dimension. Entries of another length are skipped, and
    // count is at least 1 because the first entry always matches itself.
    const size_t dimension = rawEmbeddings.front().embedding().size();
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    size_t count = 0;
    for (const auto& raw : rawEmbeddings) {
        if (raw.embedding().size() != dimension) continue;
        platform::dsp::add(sum, raw.embedding(), sum);
        ++count;
    }
    // Averaging then normalising. For example, [1,0] and [0,1] give mean [0.5,0.5], stored as
    // about [0.707,0.707].
    platform::dsp::scale(sum, 1.0f / static_cast<float>(count), sum);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = std::chrono::system_clock::now();
}

void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding,
                                  const std::string& segmentId, float alpha) {
    if (energy(embedding) <= energyFloor) return;
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    // addRawEmbedding already resets currentEmbedding to the history mean, so the blend below
    // starts from that mean. The RawEmbedding constructor normalises the already-normalised vector
    // again.
    addRawEmbedding(RawEmbedding(segmentId, normalized, std::chrono::system_clock::now()));
    // With alpha 0.9, current [1,0] and new [0,1] blend to [0.9,0.1], then normalise to about
    // [0.994,0.110]. A length mismatch skips the blend but still adds duration and counts the
    // update.
    if (currentEmbedding.size() == normalized.size()) {
        std::vector<float> blended(normalized.size());
        for (size_t i = 0; i < blended.size(); ++i)
            blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    this->duration += duration;
    updatedAt = std::chrono::system_clock::now();
    ++updateCount;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    // Trimming happens only over capacity. stable_sort keeps this record's entries ahead of
    // other's at equal timestamps, so on ties the absorbed ones are dropped first.
    if (combined.size() > historyCapacity) {
        std::stable_sort(combined.begin(), combined.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
            return a.timestamp() > b.timestamp();
        });
        combined.erase(combined.begin() + static_cast<std::ptrdiff_t>(historyCapacity), combined.end());
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    // Set again because recalculateMainEmbedding returns early on an empty history without
    // touching updatedAt.
    updatedAt = std::chrono::system_clock::now();
    updateCount += other.updateCount;
}

nlohmann::ordered_json Speaker::toJSON() const {
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const auto& raw : rawEmbeddings)
        history.push_back(raw.toJSON());
    return {{"id", id_},
            {"name", name},
            {"currentEmbedding", floats(currentEmbedding)},
            {"duration", jsonNumber(duration)},
            {"createdAt", secondsSinceReferenceDate(createdAt)},
            {"updatedAt", secondsSinceReferenceDate(updatedAt)},
            {"updateCount", updateCount},
            {"rawEmbeddings", std::move(history)},
            {"isPermanent", isPermanent}};
}

Speaker Speaker::fromJSON(const nlohmann::json& json) {
    // The constructor normalises an empty vector and stamps the current time. The lines below
    // overwrite both with the stored values, so the read-back embedding is not renormalised.
    Speaker speaker(json.at("id").get<std::string>(), json.at("name").get<std::string>());
    speaker.currentEmbedding = json.at("currentEmbedding").get<std::vector<float>>();
    speaker.duration = json.at("duration").get<float>();
    speaker.createdAt = dateFromReferenceSeconds(json.at("createdAt").get<double>());
    speaker.updatedAt = dateFromReferenceSeconds(json.at("updatedAt").get<double>());
    speaker.updateCount = json.at("updateCount").get<int64_t>();
    for (const auto& raw : json.at("rawEmbeddings"))
        speaker.rawEmbeddings.push_back(RawEmbedding::fromJSON(raw));
    speaker.isPermanent = json.at("isPermanent").get<bool>();
    return speaker;
}

}  // namespace tessaphone
