/*
 * Converts history items to and from JSON. The timestamp is stored as seconds since the reference
 * date through RecordingStore's conversion functions, and bundleID is written only when present.
 */
#include "app/Models/TranscriptHistoryItem.hpp"

#include <nlohmann/json.hpp>

#include "app/Services/RecordingStore.hpp"
#include "platform/sys/Uuid.hpp"

namespace vesk {

void to_json(nlohmann::json& json, const TranscriptHistoryItem& item) {
    json = nlohmann::json{{"id", item.id},
                          {"text", item.text},
                          {"timestamp", secondsSinceReferenceDate(item.timestamp)},
                          {"appName", item.appName}};
    if (item.bundleID) json["bundleID"] = *item.bundleID;
}

void from_json(const nlohmann::json& json, TranscriptHistoryItem& item) {
    // The id and the timestamp's type are checked before any field is assigned; an id that is not
    // a UUID throws other_error 501.
    const auto id = json.at("id").get<std::string>();
    if (!platform::sys::isUuidString(id))
        throw nlohmann::json::other_error::create(501, "id is not a UUID", &json);
    const auto& timestamp = json.at("timestamp");
    if (!timestamp.is_number())
        throw nlohmann::json::type_error::create(302, "timestamp must be a number", &json);
    item.id = id;
    item.text = json.at("text").get<std::string>();
    item.timestamp = dateFromReferenceSeconds(timestamp.get<double>());
    item.appName = json.at("appName").get<std::string>();
    // A missing bundleID and a null one both decode as no bundle.
    auto bundle = json.find("bundleID");
    if (bundle == json.end() || bundle->is_null())
        item.bundleID.reset();
    else
        item.bundleID = bundle->get<std::string>();
}

}  // namespace vesk
